#!/usr/bin/env python3
"""Milliseconds from starting the launcher in update mode until the new version reports ready.

  update_ready.py LOG COMMAND...
      Runs COMMAND (the launcher) to its end, which must be 0, then reads the launcher's LOG for
      the line saying the new version reported ready. What the launcher does after that (removing
      the version it kept in case the new one failed) is not the update's time.

Prints "update-ms N" on standard error, and the offsets of the update's steps on the next line.
"""
import datetime
import subprocess
import sys

READY = "新版本已报就绪"
STEPS = ["用增量包更新", "增量生成新版本完成", "安装完成", READY]


def main():
    log, command = sys.argv[1], sys.argv[2:]
    start = datetime.datetime.now()
    code = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300).returncode
    if code != 0:
        sys.exit(f"update_ready: the launcher ended with {code}")
    seen = {}
    with open(log, encoding="utf-8") as lines:
        for line in lines:
            stamp, _, rest = line.partition(" ")
            text = rest.partition("] ")[2]
            for step in STEPS:
                if text.startswith(step) and step not in seen:
                    seen[step] = datetime.datetime.fromisoformat(stamp)
    if READY not in seen:
        sys.exit("update_ready: the log never says the new version reported ready")
    offset = lambda at: int((at - start).total_seconds() * 1000)
    print(f"update-ms {offset(seen[READY])}", file=sys.stderr)
    print("steps-ms " + ", ".join(f"{step} {offset(at)}" for step, at in seen.items()), file=sys.stderr)


if __name__ == "__main__":
    main()
