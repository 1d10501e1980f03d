#!/usr/bin/python3
"""A day of use in one run, and what it leaves behind.

The application runs in the end-to-end sandbox (tests/e2e/harness.py) on the stand-in back
office, with a tray host (tests/e2e/peers/sni_watcher.py, so that a close request hides the
window) and a notification service on the session bus. The page drives the day: it goes through
--navigations navigations between two back-office pages, spreads --calls page calls
(`plugin:app|version`, 64 in flight at a time) over them, and on every so many pages raises a
notification, which the service clicks (the click reaches the page's listener when the page is
still there), or asks for a hide and show cycle (a close request, then a second launch, which
brings the window back). --notifications and --cycles in all, spread evenly; notifications at
most one a second past the first twenty, the rate the shell allows a window.

  day_soak_growth_mib: the growth of the process tree's private memory (the anonymous and
    shared-memory part of its PSS, macro.tree_private_kib: the file part moves with what else
    runs on the machine) from the reading after a warm-up (a tenth of the day, before the day
    proper) to the reading after the day; each reading is taken while the page waits, once that
    memory has stopped moving (macro.settled_memory_kib).
  day_soak_fd_growth: the growth of the tree's open files (the entries of /proc/<pid>/fd of
    every process) between the same two readings.

Goal: growth within 20 MiB, and no growth in open files. Prints `name: value` lines.

    bench/day_soak.py [--app PATH] [--scale F] [-v]

--scale shortens (or lengthens) the whole day by a factor, the warm-up with it.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
import threading
import time
from pathlib import Path

import macro  # noqa: E402  (beside this script)
from macro import harness  # noqa: E402
from peers import sni_watcher  # noqa: E402

BENCH = f"https://{harness.BACK_OFFICE_HOST}/__bench"

# Each page load does its share of the day, then goes to the next page with its step number in
# the address; the marks, notification clicks and hide and show cycles wait for the bench's
# answer, so nothing of the page runs while the bench works.
PAGE_SCRIPT = r"""
(async () => {
  const plan = %(plan)s;
  const pages = ['/admin', '/admin/settings'];
  const step = Number(new URLSearchParams(location.search).get('day') || 0);
  const post = (what) => fetch('/__bench/' + what, {method: 'POST'});
  try {
    const desktop = window.__DESKTOP__;
    if (!desktop) throw new Error('no desktop bridge in this page');
    if (step === 0) await post('mark?at=start');
    if (step === plan.warmup) await post('mark?at=warm');
    if (step === plan.warmup + plan.navigations) {
      await post('mark?at=end');
      harness.report('day', {done: true});
      return;
    }
    desktop.notification.onAction(() => {});
    const calls = Math.floor((step + 1) * plan.calls / plan.navigations) - Math.floor(step * plan.calls / plan.navigations);
    for (let done = 0; done < calls; done += 64) {
      const batch = [];
      for (let i = 0; i < Math.min(64, calls - done); i++) batch.push(desktop.core.invoke('plugin:app|version'));
      await Promise.all(batch);
    }
    if (step %% plan.notify_every === 0) {
      new Notification('Order ' + step, {body: 'A day of orders'});
      await post('notified');
    }
    if (step %% plan.cycle_every === plan.cycle_every - 1) await post('cycle');
    location.href = pages[(step + 1) %% pages.length] + '?day=' + (step + 1);
  } catch (e) {
    harness.report('day', {error: String(e), step});
  }
})();
"""


def process_private_kib(pid: int) -> int:
    rollup = Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
    return sum(int(line.split()[1]) for line in rollup if line.startswith(("Pss_Anon:", "Pss_Shmem:")))


def tree_open_files(pid: int) -> int:
    total = 0
    for member in [pid] + harness.descendants(pid):
        with contextlib.suppress(OSError):
            total += len(os.listdir(f"/proc/{member}/fd"))
    return total


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    macro.add_program_options(parser, "app")
    parser.add_argument("--navigations", type=int, default=5000)
    parser.add_argument("--calls", type=int, default=200000)
    parser.add_argument("--notifications", type=int, default=1000)
    parser.add_argument("--cycles", type=int, default=200, help="hide and show cycles")
    parser.add_argument("--scale", type=float, default=1.0, help="shortens the day by this factor")
    parser.add_argument("--settle-timeout", type=float, default=120.0,
                        help="seconds a memory reading may wait for the tree to stop moving")
    parser.add_argument("--timeout", type=float, default=7200.0)
    parser.add_argument("-v", "--verbose", action="store_true", help="readings and progress on stderr")
    args = macro.parse_and_enter_sandbox(parser, argv, __file__, "app")

    navigations = max(10, round(args.navigations * args.scale))
    plan = {
        "navigations": navigations,
        "warmup": max(1, navigations // 10),
        "calls": round(args.calls * args.scale),
        "notify_every": max(1, round(navigations / max(1, round(args.notifications * args.scale)))),
        "cycle_every": max(1, round(navigations / max(1, round(args.cycles * args.scale)))),
    }
    # The warm-up is a tenth of the day on top of it, at the same rates.
    plan_text = json.dumps(plan)

    readings: dict[str, tuple[int, int, bool]] = {}
    counts = {"notified": 0, "cycles": 0}
    try:
        with harness.Sandbox(keep_paths=[args.app], notifications=True) as sandbox:
            log_dir = sandbox.workdir / "bench-logs"
            watcher = sandbox.bus.start_peer([harness.PYTHON, sni_watcher.__file__],
                                             name=sni_watcher.WATCHER_NAME, label="sni-watcher",
                                             log_dir=log_dir)
            daemon = sandbox.notification_daemon
            home = sandbox.new_home("app")
            started = threading.Event()
            state: dict = {}

            def mark(request: harness.Request) -> harness.Response:
                started.wait(args.timeout)
                at = request.param("at", "")
                if at == "start":  # only so that the network process's first POST (a lasting 3.8 MiB) comes before the day
                    return harness.Response(204)
                pss, settled = macro.settled_memory_kib(state["app"], timeout=args.settle_timeout)
                readings[at] = (pss, tree_open_files(state["app"].pid), settled)
                if args.verbose:
                    print(f"{at}: private {pss} KiB{'' if settled else ' (not settled)'}, "
                          f"{readings[at][1]} open files", file=sys.stderr)
                    app_pid = state["app"].pid
                    for pid in [app_pid] + harness.descendants(app_pid):  # which process grew
                        with contextlib.suppress(OSError):
                            comm = Path(f"/proc/{pid}/comm").read_text().strip()
                            targets = sorted(os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd"))
                            print(f"  {comm}:{pid} private {process_private_kib(pid)} KiB, "
                                  f"fds {targets}", file=sys.stderr)
                return harness.Response(204)

            def notified(_request: harness.Request) -> harness.Response:
                counts["notified"] += 1
                shown = daemon.wait_notifications(counts["notified"], timeout=60)
                # The service numbers notifications from 1 in the order it receives them.
                daemon.emit("ActionInvoked", "us", [len(shown), "default"])
                # A window may show one notification a second once its first twenty are spent:
                # the day keeps to that, as a real day's orders would, so that none is refused.
                wait = state.get("next_notification", 0.0) - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                state["next_notification"] = time.monotonic() + 1.0
                return harness.Response(204)

            def cycle(_request: harness.Request) -> harness.Response:
                display, wid = sandbox.display, state["window"]
                display.close(wid)
                harness.wait_until(lambda: not display.is_viewable(wid), 30, "the window to hide", 0.02)
                second = sandbox.launch([str(args.app)], home=home, name="second", log_dir=None)
                if second.wait(60) != 0:
                    raise harness.HarnessError(f"a second launch ended with {second.returncode}")
                harness.wait_until(lambda: display.is_viewable(wid), 30, "the window to come back", 0.02)
                counts["cycles"] += 1
                return harness.Response(204)

            sandbox.server.set_script(PAGE_SCRIPT % {"plan": plan_text})
            sandbox.server.route(f"{BENCH}/mark", mark)
            sandbox.server.route(f"{BENCH}/notified", notified)
            sandbox.server.route(f"{BENCH}/cycle", cycle)
            app = sandbox.launch([str(args.app)], home=home, name="app", log_dir=log_dir)
            state["app"] = app
            try:
                state["window"] = sandbox.display.wait_window(pid=app.pid, timeout=60, process=app)
                started.set()
                day = sandbox.server.wait_report("day", args.timeout)
                if "error" in day:
                    raise harness.HarnessError(f"the page failed at step {day['step']}: {day['error']}")
            finally:
                started.set()
                app.end()
                watcher.end()
    except harness.HarnessError as e:
        print(f"day_soak: {e}", file=sys.stderr)
        return 1

    if args.verbose:
        print(f"plan {plan}, {counts['notified']} notifications clicked, {counts['cycles']} cycles",
              file=sys.stderr)
    warm, end = readings["warm"], readings["end"]
    if not (warm[2] and end[2]):
        print("day_soak: the memory did not settle; the growth is of unsettled readings", file=sys.stderr)
    print(f"day_soak_growth_mib: {(end[0] - warm[0]) / 1024:.1f}")
    print(f"day_soak_fd_growth: {end[1] - warm[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
