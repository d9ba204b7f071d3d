#!/usr/bin/env python3
"""Fails when a lambda expression is written inside a co_await expression.

g++ 12 destroys such a closure twice (its captures too): a captured QString is freed twice,
a captured counter goes negative. The fix is always the same: build the lambda (or the
std::function, or the future) in a local first, then co_await the call that uses it.
"""
import pathlib
import re
import sys

ROOTS = ["app", "engine", "runner", "tools", "tests", "bench"]
# "[captures]" followed by a parameter list, a body or a lambda specifier; not a subscript
# (which follows a name, a closing bracket or a closing parenthesis).
LAMBDA = re.compile(r"(?<![\w\)\]])\s*\[[^\[\]]*\]\s*(\(|\{|mutable\b|->)")


def strip_comments_and_strings(text):
    text = re.sub(r"//[^\n]*", lambda m: " " * len(m.group(0)), text)
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', lambda m: '"' + " " * (len(m.group(0)) - 2) + '"', text)


def co_await_expressions(text):
    """Yields (offset, expression text) for each co_await up to the end of its statement."""
    for match in re.finditer(r"\bco_await\b", text):
        depth = 0
        for index in range(match.end(), len(text)):
            char = text[index]
            if char in "([{":
                depth += 1
            elif char in ")]}":
                depth -= 1
                if depth < 0:
                    break
            elif char == ";" and depth == 0:
                break
        yield match.start(), text[match.end():index]


def main(source_root):
    problems = []
    for root in ROOTS:
        for path in sorted(pathlib.Path(source_root, root).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            text = strip_comments_and_strings(path.read_text(encoding="utf-8", errors="replace"))
            for offset, expression in co_await_expressions(text):
                if LAMBDA.search(expression):
                    line = text.count("\n", 0, offset) + 1
                    problems.append(f"{path.relative_to(source_root)}:{line}: lambda inside co_await")
    for problem in problems:
        print(problem)
    if problems:
        print("Build the lambda in a local before the co_await (g++ 12 destroys it twice).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
