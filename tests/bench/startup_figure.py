#!/usr/bin/env python3
"""Start-up figure: time from process start to the event loop running
(configuration loaded, service constructed), median of N runs.

    scripts/with-desktop.sh python3 tests/bench/startup_figure.py build-test/talvex [N]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main() -> int:
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    home = tempfile.mkdtemp(prefix="talvex-startup-")
    env = dict(os.environ, HOME=home, TALVEX_MEASURE_STARTUP="1")
    # One run first so the configuration file exists, as on a user's machine.
    subprocess.run([binary], env=env, capture_output=True, timeout=60)
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for line in proc.stderr:
            if line.strip() == "event_loop_running":
                samples.append((time.perf_counter() - start) * 1000.0)
                break
        proc.wait(timeout=60)
    if len(samples) != runs:
        print(f"only {len(samples)} of {runs} runs reached the event loop", file=sys.stderr)
        return 1
    print(f"start-up to event loop: median {statistics.median(samples):.1f} ms, "
          f"min {min(samples):.1f} ms, max {max(samples):.1f} ms over {runs} runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
