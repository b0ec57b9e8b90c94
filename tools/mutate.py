#!/usr/bin/env python3
"""tools/mutate.py [N] [--seed S] [--build DIR]: how many deliberate faults
the native suite catches.

Samples N mutants (60) over the product files that the native build compiles,
a file drawn by its size and then one of its sites: a relational, logical or
arithmetic operator swapped, a `!` dropped, an integer literal moved by one,
true and false swapped, break and continue swapped, an expression statement
removed. Each is written into the tree, rebuilt in DIR (build-mutate), and put
to the unit tests first (fast to kill), then the whole native suite; the file
is restored after each, and on any exit. A mutant that does not compile is not
counted. Prints the seed, the score and every survivor (file:line, the change);
the seed gives the same sample again.
"""
import argparse
import os
import random
import re
import resource
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT = [
    ("converter", lambda f: f.endswith((".cpp", ".h"))),
    ("INCLUDE1", lambda f: f.endswith((".cpp", ".h"))),
    ("platform", lambda f: f.startswith("posix") or f in ("platform.h", "dialog_errors.h")),
]


def product_files():
    files = []
    for folder, wanted in PRODUCT:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if wanted(name):
                files.append(os.path.join(folder, name))
    return files


# What the native x86-64 Release build defines, for the #if lines of the
# product files: code on another branch is never compiled here.
DEFINED = {"_WIN32": 0, "__x86_64__": 1, "LFSWAP_X86_KERNELS": 1, "LFSWAP_KERNEL_SET": 0, "NDEBUG": 1,
           "LFSWAP_CHECKS": 0, "SIGSTKFLT": 1}


def condition(expr):
    expr = re.sub(r"defined\s*\(?\s*(\w+)\s*\)?", lambda m: str(DEFINED.get(m.group(1), 0)), expr)
    expr = re.sub(r"[A-Za-z_]\w*", lambda m: str(DEFINED.get(m.group(0), 0)), expr)
    expr = expr.replace("&&", " and ").replace("||", " or ").replace("!", " not ")
    return bool(eval(expr))  # the product files' own #if lines only


def compiled_lines(text):
    """For each line, whether the native build compiles it and a test can
    reach it (False in a branch of an #if that this build does not take, and
    on the lines the coverage report leaves out: GCOVR_EXCL_LINE, and from
    GCOVR_EXCL_START to GCOVR_EXCL_STOP)."""
    result, stack, excluded = [], [], False  # stack: [active, a branch was taken]
    for line in text.split("\n"):
        excluded = (excluded or "GCOVR_EXCL_START" in line) and "GCOVR_EXCL_STOP" not in line
        reachable = not excluded and "GCOVR_EXCL_LINE" not in line
        m = re.match(r"\s*#\s*(ifdef|ifndef|if|elif|else|endif)\b(.*)", line)
        outer = all(active for active, _ in stack)
        if m:
            word, rest = m.group(1), m.group(2).split("//")[0].strip()
            if word in ("ifdef", "ifndef", "if"):
                value = condition(rest if word == "if" else f"defined({rest})")
                value = not value if word == "ifndef" else value
                stack.append([value, value])
            elif word == "elif":
                value = not stack[-1][1] and condition(rest)
                stack[-1] = [value, stack[-1][1] or value]
            elif word == "else":
                stack[-1] = [not stack[-1][1], True]
            else:
                stack.pop()
        result.append(reachable and outer and all(active for active, _ in stack))
    return result


def code_mask(text):
    """True for each character that is code the native build compiles: not in
    a comment, a string or character literal, a preprocessor line, a branch of
    an #if it does not take, or an LFSWAP_EXPECT (nothing in a Release build)."""
    mask = [True] * len(text)
    at = 0
    for line, compiled in zip(text.split("\n"), compiled_lines(text)):
        if not compiled:
            for k in range(at, at + len(line)):
                mask[k] = False
        at += len(line) + 1
    for m in re.finditer(r"LFSWAP_EXPECT\(", text):
        depth, k = 1, m.end()
        while k < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[k], 0)
            k += 1
        for j in range(m.start(), k):
            mask[j] = False
    i, n, line_start = 0, len(text), True
    while i < n:
        c = text[i]
        if line_start and text[i:].lstrip(" \t").startswith("#"):
            end = text.find("\n", i)
            end = n if end < 0 else end
            for k in range(i, end):
                mask[k] = False
            i = end
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
        elif c in "\"'":
            if c == '"' and i > 0 and text[i - 1] == "R":  # raw string R"(...)"
                close = text.find(")\"", i)
                end = n if close < 0 else close + 2
            else:
                end = i + 1
                while end < n and text[end] != c:
                    end += 2 if text[end] == "\\" else 1
                end += 1
        else:
            i += 1
            continue
        for k in range(i, min(end, n)):
            mask[k] = False
        i = end
    return mask


SWAPS = [
    ("relational", r" (<|<=|>|>=|==|!=) ", {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}),
    ("logical", r" (&&|\|\|) ", {"&&": "||", "||": "&&"}),
    ("arithmetic", r" (\+|-|\*|/|%) ", {"+": "-", "-": "+", "*": "/", "/": "*", "%": "*"}),
    ("boolean", r"\b(true|false)\b", {"true": "false", "false": "true"}),
    ("break/continue", r"\b(break|continue);", {"break": "continue", "continue": "break"}),
]
STATEMENT = re.compile(r"^([ \t]*)((?!return\b|case\b|default\b|else\b|do\b|const\b|auto\b|static\b|using\b)"
                       r"[A-Za-z_][\w:.\[\]>-]*\s*(\(|=[^=]|\+\+|--|\+=|-=|\|=|&=|<<=|>>=).*;)[ \t]*$", re.M)


def sites(path):
    """Every mutation of `path` as (kind, start, end, replacement, line)."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    mask = code_mask(text)
    found = []

    def add(kind, start, end, new):
        if all(mask[start:end]):
            found.append((kind, start, end, new, text.count("\n", 0, start) + 1))

    for kind, pattern, table in SWAPS:
        for m in re.finditer(pattern, text):
            add(kind, m.start(1), m.end(1), table[m.group(1)])
    for m in re.finditer(r"!(?=[A-Za-z_(])", text):
        add("logical", m.start(), m.end(), "")
    for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.'])", text):
        value = int(m.group(1))
        add("literal", m.start(1), m.end(1), str(value + 1 if value != 1 else 0))
    for m in re.finditer(STATEMENT, text):
        statement = text[m.start(2):m.end(2)]
        if statement.endswith(("= delete;", "= default;")):  # a declaration, not a statement
            continue
        if statement.count("(") == statement.count(")"):
            add("statement removed", m.start(2), m.end(2), ";")
    return text, found


def sample(count, seed):
    rng = random.Random(seed)
    files = product_files()
    table = {f: sites(f) for f in files}
    weights = [len(table[f][0]) if table[f][1] else 0 for f in files]
    chosen, seen, total = [], set(), sum(len(t[1]) for t in table.values())
    while len(chosen) < count and len(seen) < total:
        path = rng.choices(files, weights)[0]
        site = rng.choice(table[path][1])
        if (path, site[1], site[3]) in seen:
            continue
        seen.add((path, site[1], site[3]))
        chosen.append((path, site))
    return table, chosen


# Each program's address space: a mutant that allocates without end fails
# its case instead of taking the machine's memory (the suite needs far less).
MEMORY_LIMIT = 3 << 30


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run(cmd, timeout, limit=False):
    try:
        process = subprocess.Popen(cmd, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True, preexec_fn=limited if limit else None)
        return process.wait(timeout=timeout) == 0
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)  # the whole group: the cases' own children too
        process.wait()
        return False  # a mutant that hangs the suite is caught by it


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", nargs="?", type=int, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build", default="build-mutate")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print(f"== {args.count} mutants, seed {seed} (tools/mutate.py {args.count} --seed {seed} repeats them)", flush=True)
    build = args.build
    subprocess.run(["cmake", "-S", ".", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DLFSWAP_BENCH=OFF"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    suite = ["ctest", "--test-dir", build, "-j", str(os.cpu_count()), "--timeout", "120", "--stop-on-failure"]
    unit = [os.path.join(build, "tests", t) for t in ("lfswap_unit_tests",)]

    def unit_tests_pass():
        return all(run([u, "--gtest_brief=1"], 120, True) for u in unit if os.path.exists(u))

    # The unit tests run here as each mutant's will (one process, its output
    # thrown away), not only through ctest: a machine on which they fail that
    # way would otherwise count every mutant as killed.
    if not run(["cmake", "--build", build], None) or not unit_tests_pass() or not run(suite, None, True):
        sys.exit("tools/mutate.py: the unmutated tree must build and pass its suite first")
    table, chosen = sample(args.count, seed)
    current = {"path": None}

    def restore(*_):
        if current["path"] is not None:
            with open(os.path.join(ROOT, current["path"]), "w", encoding="utf-8") as f:
                f.write(table[current["path"]][0])
            current["path"] = None
        if _:
            sys.exit(130)

    signal.signal(signal.SIGINT, restore)
    signal.signal(signal.SIGTERM, restore)
    killed, survivors, not_compiled = 0, [], 0
    try:
        for number, (path, (kind, start, end, new, line)) in enumerate(chosen, 1):
            text = table[path][0]
            old_line = text.splitlines()[line - 1].strip()
            mutated = text[:start] + new + text[end:]
            new_line = mutated.splitlines()[line - 1].strip()
            current["path"] = path
            with open(os.path.join(ROOT, path), "w", encoding="utf-8") as f:
                f.write(mutated)
            began = time.monotonic()
            if not run(["cmake", "--build", build], 240):
                verdict = "did not compile"
                not_compiled += 1
            elif not unit_tests_pass():
                verdict = "killed (unit tests)"
                killed += 1
            elif not run(suite, 1200, True):
                verdict = "killed"
                killed += 1
            else:
                verdict = "SURVIVED"
                survivors.append((path, line, kind, old_line, new_line))
            restore()
            print(f"{number:3}/{len(chosen)} {path}:{line} {kind}: {verdict} ({time.monotonic() - began:.0f} s)",
                  flush=True)
    finally:
        restore()
        run(["cmake", "--build", build], None)
    compiled = len(chosen) - not_compiled
    print(f"== seed {seed}: {killed} of {compiled} mutants that compiled were killed"
          f" ({100 * killed / max(compiled, 1):.0f} %); {not_compiled} did not compile")
    for path, line, kind, old, new in survivors:
        print(f"survived: {path}:{line} ({kind})\n    - {old}\n    + {new}")


if __name__ == "__main__":
    main()
