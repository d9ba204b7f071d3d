#!/usr/bin/env python3
"""stamped.py COMMAND...: executes COMMAND with the moment of its execution in BENCH_STARTED_AT_NS
(CLOCK_MONOTONIC, nanoseconds), so a StartProbe inside it measures from its true start."""
import os
import sys
import time

if len(sys.argv) < 2:
    sys.exit(__doc__)
os.environ["BENCH_STARTED_AT_NS"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
os.execvp(sys.argv[1], sys.argv[1:])
