#!/usr/bin/env python3
"""Fails on the three ways of writing co_await that g++ 12 miscompiles.

- A lambda inside a co_await expression: the closure (and its captures) is destroyed twice, so
  a captured QString is freed twice and a captured counter goes negative. Build the lambda (or
  the std::function, or the future) in a local first, then co_await the call that uses it.
- A co_await inside a condition: the head of an if, while, for or switch, the condition of a
  ?: , or an assertion macro that expands to one of those. The awaited temporaries are destroyed
  twice. Await into a named local first and test the local.
- A braced aggregate built inside a co_await expression, `co_await f({.a = 1})` or
  `co_await f(P{.a = 1})`: it is destroyed twice, and the strings it holds are freed twice.
  Build it in a named local and pass that.
"""
import pathlib
import re
import sys

ROOTS = ["app", "engine", "runner", "tools", "tests", "bench"]
# "[captures]" followed by a parameter list, a body or a lambda specifier; not a subscript
# (which follows a name, a closing bracket or a closing parenthesis).
LAMBDA = re.compile(r"(?<![\w\)\]])\s*\[[^\[\]]*\]\s*(\(|\{|mutable\b|->)")
CO_AWAIT = re.compile(r"\bco_await\b")
# An argument that is a braced list, or a designated initialiser of a named type.
BRACED_ARGUMENT = re.compile(r"[(,]\s*\{|\w\s*\{\s*\.\w")
CONDITION_HEAD = re.compile(r"(?<![#\w])(if|while|for|switch)\s*(?:constexpr\s*|consteval\s*)?\(")
# Assertion macros hide an if (GoogleTest, QtTest) or a ?: (Q_ASSERT) behind their parentheses.
CONDITION_MACRO = re.compile(r"\b((?:EXPECT|ASSERT)_\w+|QVERIFY\w*|QCOMPARE\w*|QTRY_\w+|Q_ASSERT\w*)\s*\(")
RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^ ()\\\t\n]{0,16})\(')


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def is_digit_separator(text, index):
    """A quote inside a number (86'400'000) rather than one opening a character literal (L'x')."""
    word = re.search(r"\w*$", text[max(0, index - 32):index]).group(0)
    return bool(word) and word not in ("L", "u", "U", "u8")


def strip_comments_and_strings(text):
    """Blanks comments and the insides of string and character literals, keeping offsets."""
    out = []
    index = 0
    length = len(text)
    while index < length:
        char = text[index]
        if text.startswith("//", index):
            end = text.find("\n", index)
            end = length if end < 0 else end
            out.append(blank(text[index:end]))
            index = end
            continue
        if text.startswith("/*", index):
            end = text.find("*/", index + 2)
            end = length if end < 0 else end + 2
            out.append(blank(text[index:end]))
            index = end
            continue
        raw = RAW_STRING.match(text, index) if char in 'uULR' else None
        if raw and (index == 0 or not (text[index - 1].isalnum() or text[index - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = length if end < 0 else end + len(close)
            opening = raw.start(1) - 1
            out.append(text[index:opening] + blank(text[opening:end - 1]) + text[end - 1:end])
            index = end
            continue
        if char == '"' or (char == "'" and not is_digit_separator(text, index)):
            end = index + 1
            while end < length and text[end] not in (char, "\n"):
                end += 2 if text[end] == "\\" else 1
            end = min(end + 1, length)
            out.append(char + blank(text[index + 1:end - 1]) + text[end - 1:end])
            index = end
            continue
        out.append(char)
        index += 1
    return "".join(out)


def matching_close(text, open_index):
    """Offset of the bracket that closes the one at open_index (or the end of the text)."""
    depth = 0
    for index in range(open_index, len(text)):
        if text[index] in "([{":
            depth += 1
        elif text[index] in ")]}":
            depth -= 1
            if depth == 0:
                return index
    return len(text)


def co_await_expressions(text):
    """Yields (offset, expression text) for each co_await up to the end of its statement."""
    for match in CO_AWAIT.finditer(text):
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


def awaits_a_ternary_condition(expression):
    """True when a ?, at the co_await's own level, follows it before its operand list ends."""
    depth = 0
    for index, char in enumerate(expression):
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif depth == 0 and char == ",":
            return False
        elif depth == 0 and char == ":":
            if expression[index:index + 2] == "::" or expression[index - 1:index + 1] == "::":
                continue
            return False
        elif depth == 0 and char == "?":
            return True
    return False


def problems_in(source):
    """(line, message) for each broken rule in one file's source text."""
    text = strip_comments_and_strings(source)
    found = []

    def report(offset, message):
        found.append((text.count("\n", 0, offset) + 1, message))

    for offset, expression in co_await_expressions(text):
        if LAMBDA.search(expression):
            report(offset, "lambda inside co_await")
        if BRACED_ARGUMENT.search(expression) and not LAMBDA.search(expression):
            report(offset, "braced temporary inside co_await")
        if awaits_a_ternary_condition(expression):
            report(offset, "co_await in the condition of ?:")
    for pattern in (CONDITION_HEAD, CONDITION_MACRO):
        for head in pattern.finditer(text):
            close = matching_close(text, head.end() - 1)
            for await_ in CO_AWAIT.finditer(text, head.end(), close):
                report(await_.start(), f"co_await inside {head.group(1)} (...)")
    return sorted(set(found))


def main(source_root):
    problems = []
    for root in ROOTS:
        for path in sorted(pathlib.Path(source_root, root).rglob("*")):
            if path.suffix not in (".cpp", ".h") or not path.is_file():
                continue
            source = path.read_text(encoding="utf-8", errors="replace")
            for line, message in problems_in(source):
                problems.append(f"{path.relative_to(source_root)}:{line}: {message}")
    for problem in problems:
        print(problem)
    if problems:
        print("Build lambdas and await results into named locals before using them"
              " (g++ 12 destroys the temporaries twice).")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
