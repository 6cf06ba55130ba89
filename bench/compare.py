#!/usr/bin/python3
"""compare.py: the latency of two or more builds of foo_kavu.dll under Wine, measured in turns in one
session beside the bare Win32 baseline and the event-driven floor. Started by `bench/run --compare OTHER.dll`; see bench/README.md.

    compare.py --wine-run BUILD/wine-run --dll BUILD/component/foo_kavu.dll --bin BUILD/bench \\
               --against OTHER.dll [--against ...] [--blocks N] [--presses N]

On this kind of machine the round trip drifts by a third or more from one minute to the next, so
two full bench runs made one after the other can rank two builds either way. Here every block runs
each program in turn on the same line and the same wineserver (baseline, floor, then each DLL, the
order turned by one from block to block), with the presses of bench.py, and prints each one's p50;
a drift shows as a change of a whole block, and the comparison is taken block by block. Nothing is
asserted; the exit status is non-zero only when a press goes unanswered or a program fails.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import bench


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--dll", required=True, help="the build under test (the tree's, from bench/run)")
    parser.add_argument("--bin", required=True, help="folder of bench_host.exe and bench_baseline.exe")
    parser.add_argument("--against", action="append", required=True, metavar="DLL",
                        help="another build to measure in turns with it (repeatable)")
    parser.add_argument("--blocks", type=int, default=6, help="turns of every program")
    parser.add_argument("--presses", type=int, default=300, help="presses per program and block")
    parser.add_argument("--settle", type=float, default=3.0, help="seconds for the prefix to calm down")
    args = parser.parse_args()

    dlls = [os.path.abspath(d) for d in args.against + [args.dll]]
    for d in dlls:
        if not os.path.isfile(d):
            parser.error(f"no such DLL: {d}")
    names = ["baseline", "floor"] + [f"dll{i + 1}" for i in range(len(dlls))]
    wine_run = args.wine_run
    env_prefix = subprocess.check_output([wine_run, "--exec", "sh", "-c", 'echo "$WINEPREFIX"'], text=True).strip()
    log_path = os.path.join(args.bin, "compare.log")
    report = bench.Report()
    report.out(f"foo_kavu latency comparison, {time.strftime('%Y-%m-%d %H:%M:%S')}")
    report.out(f"machine: {os.cpu_count()} CPUs ({bench.machine()}), kernel {os.uname().release}")
    for name, d in zip(names[2:], dlls):
        report.out(f"  {name}: {d}{'  (the build under test)' if d == dlls[-1] else ''}")
    report.out(f"{args.blocks} blocks of {args.presses} presses per program; round trip p50 in ms")

    log = open(log_path, "w")
    server = bench.start_server(wine_run, log)
    line = None
    p50s = {name: [] for name in names}
    started = time.monotonic()
    try:
        subprocess.run([wine_run, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                       timeout=120)
        time.sleep(args.settle)
        line = bench.Line(os.path.join(env_prefix, "dosdevices"))
        exes = {name: bench.program_argv(wine_run, args.bin, name, line.com) for name in ("baseline", "floor")}
        for name, d in zip(names[2:], dlls):
            exes[name] = bench.program_argv(wine_run, args.bin, "component", line.com, d)
        report.out("block  " + "".join(f"{n:>10}" for n in names) + "   first")
        for block in range(args.blocks):
            # The order turns by one program every block, so that no build always has the same
            # place in a block: one DLL given three times came out 0.94x to 1.09x of itself.
            order = names[block % len(names):] + names[:block % len(names)]
            got = {}
            for name in order:
                result = bench.latency_block(line, name, exes[name], args.presses, log)
                if result["status"] != 0:
                    report.fail(f"{name} ended with status {result['status']}")
                if result["missed"]:
                    report.fail(f"{name}: {result['missed']} of {args.presses} presses unanswered in block {block}")
                got[name] = bench.percentile(result["rtts"], 50) if result["rtts"] else float("nan")
            for name in names:
                p50s[name].append(got[name])
            report.out(f"{block:>5}  " + "".join(f"{got[n]:>10.3f}" for n in names) + f"   {order[0]}")
    except RuntimeError as e:
        report.fail(str(e))
    finally:
        if line:
            line.close()
        bench.stop_server(wine_run, server)
        log.close()

    done = min(len(v) for v in p50s.values())
    if done:
        def median_p50(n):
            have = [v for v in p50s[n][:done] if v == v]
            return statistics.median(have) if have else float("nan")

        report.out("median " + "".join(f"{median_p50(n):>10.3f}" for n in names))
        def ratios_of(a, b):
            # A block whose p50 is missing (no press answered) has no ratio.
            return [x / y if x == x and y == y and y > 0 else None for x, y in zip(p50s[a][:done], p50s[b][:done])]

        def listed(ratios):
            have = [r for r in ratios if r is not None]
            text = " ".join(f"{r:.2f}x" if r is not None else "n/a" for r in ratios)
            return text, (f"{statistics.median(have):.2f}x" if have else "n/a"), have

        for reference in ("baseline", "floor"):
            for name in names[2:]:
                text, median, _ = listed(ratios_of(name, reference))
                report.out(f"{name} / {reference}, block by block: {text}; median {median}")
        tested = names[-1]
        for name in names[2:-1]:
            text, median, have = listed(ratios_of(tested, name))
            lower = sum(1 for r in have if r < 1)
            report.out(f"{tested} / {name}, block by block: {text}; median {median}, lower in {lower} of "
                       f"{len(have)} blocks")
    report.out(f"comparison took {time.monotonic() - started:.0f} s")
    return bench.finish(report, os.path.join(args.bin, "compare.txt"))


if __name__ == "__main__":
    sys.exit(main())
