#!/usr/bin/env python3
"""Snippets the co_await rules must flag, and look-alikes they must let through."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import co_await_rules  # noqa: E402

FLAGGED = {
    "lambda argument": "co_await run([this] { go(); });",
    "lambda with parameters": "const int n = co_await count(items, [](int x) { return x > 1; });",
    "if": "if (co_await ready()) go();",
    "else if": "if (a) go(); else if (!co_await ready()) stop();",
    "if with initialiser": "if (const bool ok = co_await ready(); ok) go();",
    "if constexpr": "if constexpr (co_await ready()) go();",
    "while": "while (std::optional<QByteArray> chunk = co_await body.read(8)) all += *chunk;",
    "do while": "do { step(); } while (co_await more());",
    "for condition": "for (int i = 0; i < co_await count(); ++i) go(i);",
    "range for": "for (const auto& item : co_await list()) use(item);",
    "switch": "switch (co_await state()) { case 1: break; }",
    "condition over lines": "if (a &&\n    co_await\n      ready()) go();",
    "ternary condition": "const int n = co_await ready() ? 1 : 2;",
    "ternary condition after &&": "const int n = co_await ready() && b ? 1 : 2;",
    "nested ternary condition": "const int n = a ? 1 : co_await ready() ? 2 : 3;",
    "assertion macro": "EXPECT_TRUE(co_await ready());",
    "Qt assertion macro": "QCOMPARE(co_await count(), 3);",
    "braced argument": "const auto a = co_await ask({.record = r, .choices = {.canRetry = true}});",
    "braced second argument": "co_await send(to, {1, 2});",
    "designated initialiser of a type": "co_await ask(Prompt{.record = r});",
}

ALLOWED = {
    "await, then if": "co_await x; if (y) go();",
    "named local tested": "const bool ok = co_await f(); if (ok) go();",
    "await in the if's body": "if (ready) co_await flush();",
    "await in the while's body": "while (!done) co_await wakeup.wait();",
    "await in the for's body": "for (int i = 0; i < n; ++i) co_await step(i);",
    "lambda built in a local": "const auto work = [this] { go(); };\nco_await run(work);",
    "subscript is not a lambda": "co_await send(items[0]);",
    "ternary branches": "const int n = ready ? co_await one() : co_await two();",
    "ternary inside the argument list": "co_await send(ready ? a : b);",
    "scope operator": "const int n = co_await std::move(task);",
    "co_await in a comment": "// if (co_await ready()) go();\nif (ready) go();",
    "co_await in a string": "log(\"if (co_await ready())\");",
    "co_await in a raw string": "log(R\"(while (co_await x) {)\");",
    "digit separator": "const int n = 86'400'000;\nif (n) co_await go();",
    "preprocessor if": "#if (QT_VERSION > 6)\nco_await go();\n#endif",
    "word ending in if": "notif (x); co_await go();",
    "braced local passed": "Prompt prompt{.record = r};\nconst auto a = co_await ask(std::move(prompt));",
    "class made by its constructor": "co_await finish(QString{text});",
}


class CoAwaitRulesTest(unittest.TestCase):
    def test_flagged(self):
        for name, snippet in FLAGGED.items():
            with self.subTest(name):
                self.assertTrue(co_await_rules.problems_in(snippet), snippet)

    def test_allowed(self):
        for name, snippet in ALLOWED.items():
            with self.subTest(name):
                self.assertEqual(co_await_rules.problems_in(snippet), [], snippet)

    def test_reports_the_line_of_the_co_await(self):
        source = "void f();\n\nif (a &&\n    co_await ready()) go();\n"
        self.assertEqual(co_await_rules.problems_in(source), [(4, "co_await inside if (...)")])

    def test_a_source_tree_with_a_fault_fails(self):
        with tempfile.TemporaryDirectory() as root:
            folder = pathlib.Path(root, "app", "services")
            folder.mkdir(parents=True)
            (folder / "clean.cpp").write_text("const bool ok = co_await f();\nif (ok) go();\n")
            self.assertEqual(co_await_rules.main(root), 0)
            (folder / "faulty.h").write_text("\nwhile (co_await more()) go();\n")
            self.assertEqual(co_await_rules.main(root), 1)


if __name__ == "__main__":
    unittest.main()
