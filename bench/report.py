#!/usr/bin/python3
"""Runs every Pavrel benchmark (the Java harness in several forked JVMs, the native Google Benchmark,
the 64-bit DLL under wine64, the first call in fresh JVMs), then writes the figures, the ratios the
library is held to and where the time goes into BENCHMARKS.md, and a chart. A benchmark whose results
are wrong fails the run.

usage: report.py [--smoke] --markdown FILE --chart FILE --gnuplot GNUPLOT --java JAVA --classpath CP
                 --raw-counter-library LIB --conversion-chain-library LIB --native-benchmark EXE
                 --native-library LIBPAVREL.SO --bare-load-jar JAR --wine64 WINE64 --wine-prefix DIR --windows-benchmark EXE --windows-x86-dll DLL --strip STRIP
"""
import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

FORKS = {False: 5, True: 1}  # by --smoke

TIME_STAMP = 'Pavrel._timeStampMillis()'
RAW_COUNTER = 'raw counter through JNI'
CHAIN = 'conversion chain (native)'
JNI_FLOOR = 'Pavrel._sleep(0)'
NANO_TIME = 'System.nanoTime()'
NATIVE_EXPORT, NATIVE_RAW, NATIVE_CHAIN = 'native: exportedTimeStampMillis', 'native: rawCounterExport', 'native: conversionChain'

P1_LIMIT = 1.03
P2_LIMIT = 1.03
P3_LIMIT = 0.90
DLL_SIZE_LIMIT = 16 * 1024
LOAD_LIMIT_NS = 1_000_000
# What each checked route may cost over a bare System.load of the same file: java.library.path, walked and checked,
# 5 ms; the bundled copy 0.5 ms more than it cost before java.library.path was walked (+10.88 ms first written, +7.01 ms
# reused, in BENCHMARKS.md of 2026-12-15).
STARTUP_ALLOWANCE_MS = {'java.library.path': 5.0, 'bundled copy, first extraction': 10.88 + 0.5,
                        'bundled copy, reused': 7.01 + 0.5}
JDK_CHECKS_ROUTES = ('JDK calls a reused copy needs', 'JDK calls a checked java.library.path needs')  # StartupBenchmark's
BARE_LOAD_ROUTE = 'bare System.load, no loader'


def run(command, **options):
    """The command's standard output; its standard error passes through. Exits if it fails."""
    print('$', ' '.join(str(part) for part in command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True, **options)
    if result.returncode != 0:
        sys.exit(f'FAILED (exit status {result.returncode}): {" ".join(str(part) for part in command)}')
    return result.stdout


def summary(values):
    return {'median': statistics.median(values), 'min': min(values), 'max': max(values), 'samples': len(values)}


# --- the Java harness: one JVM per fork; figures are kept per fork, so ratios pair within a fork

def java_forks(args):
    """Per fork, each benchmark's unit and measured iterations."""
    command = ([args.java, '--enable-native-access=ALL-UNNAMED', '-cp', args.classpath,
                'com.ulvarn.kethra.mc.bench.PavrelBenchmark']
               + (['--smoke'] if args.smoke else []) + [args.raw_counter_library, args.conversion_chain_library])
    forks = []
    for _ in range(FORKS[args.smoke]):
        samples = {}
        for line in run(command).splitlines():
            if line.startswith('sample\t'):
                _, name, unit, value = line.split('\t')
                samples.setdefault(name, (unit, []))[1].append(float(value))
        forks.append(samples)
    return forks


def java_figures(forks):
    names = dict.fromkeys(name for fork in forks for name in fork)
    return {name: {'unit': forks[0][name][0], **summary([v for fork in forks for v in fork[name][1]])} for name in names}


def per_fork(forks, ratio):
    """ratio(median of a benchmark in this fork) computed in each fork; its median and min-max over forks."""
    return summary([ratio(lambda name, fork=fork: statistics.median(fork[name][1])) for fork in forks])


def java_ratios(forks):
    threads = sorted(int(name.split()[0]) for name in forks[0] if name.endswith(' threads'))
    cores = threads[-1]
    return {
        'P1': per_fork(forks, lambda m: m(TIME_STAMP) / (m(RAW_COUNTER) + m(CHAIN))),
        'floor': per_fork(forks, lambda m: m(TIME_STAMP) / (m(JNI_FLOOR) + m(NANO_TIME))),
        'P3': per_fork(forks, lambda m: m(f'{cores} threads') / (cores * m('1 threads'))),
    }, threads


# --- the native Google Benchmark

def native_figures(args):
    repetitions, min_time = (2, 0.01) if args.smoke else (10, 0.2)
    report = json.loads(run([args.native_benchmark, '--benchmark_format=json', '--benchmark_enable_random_interleaving=true',
                             f'--benchmark_repetitions={repetitions}', f'--benchmark_min_time={min_time}']))
    # in the order they are declared; their repetitions ran interleaved at random
    samples = {name: [] for name in run([args.native_benchmark, '--benchmark_list_tests=true']).split()}
    for entry in report['benchmarks']:
        if entry.get('run_type') == 'iteration':
            samples[entry['run_name']].append(entry['real_time'])
    return {'native: ' + name: {'unit': 'ns/call', **summary(values)} for name, values in samples.items()}


# --- the first call in fresh JVMs, through each way of loading the native

def startup_figures(args):
    """Per route, the first call's cost in ms: StartupBenchmark forks a fresh JVM for every sample."""
    command = ([args.java, '-cp', args.classpath, 'com.ulvarn.kethra.mc.bench.StartupBenchmark']
               + (['--smoke'] if args.smoke else []) + [args.bare_load_jar, args.native_library])
    samples = {}
    for line in run(command).splitlines():
        _, route, _, value = line.split('\t')
        samples.setdefault(route, []).append(float(value))
    return {route: summary(values) for route, values in samples.items()}


def startup_section(startup):
    """The start-up table, each route's cost over a bare System.load of the same file against its allowance, and the
    least the JDK's own calls let the checked routes cost."""
    bare = startup[BARE_LOAD_ROUTE]
    copy_checks, library_checks = (startup.pop(route) for route in JDK_CHECKS_ROUTES)
    lines = ['', '## Start-up', '',
             'The first `Pavrel._timeStampMillis()` in a fresh JVM, from just before the program first touches'
             ' `Pavrel`: loading the class, finding and loading the native, and the call. Measured by'
             f' `StartupBenchmark`: {bare["samples"]} JVMs per route, the routes taking turns. The floor beneath'
             f' them, "{BARE_LOAD_ROUTE}", is a stand-in `Pavrel` class that loads the same file with a bare'
             ' `System.load`: a class loaded, a library loaded, the call. Over that floor, `java.library.path`, walked'
             f' and checked, may cost at most {STARTUP_ALLOWANCE_MS["java.library.path"]:.2f} ms; the bundled copy at most'
             f' {STARTUP_ALLOWANCE_MS["bundled copy, first extraction"]:.2f} ms when it is first written and'
             f' {STARTUP_ALLOWANCE_MS["bundled copy, reused"]:.2f} ms when it is reused, 0.5 ms more than before'
             ' `java.library.path` was walked.', '',
             '| first call through | median ms | min ms | max ms | median over the bare load | |',
             '|---|---:|---:|---:|---:|---|']
    for route, row in startup.items():
        extra = row['median'] - bare['median']
        allowance = STARTUP_ALLOWANCE_MS.get(route)
        verdict = '' if allowance is None else 'met' if extra <= allowance else 'missed'
        lines.append(f'| {route} | {row["median"]:.2f} | {row["min"]:.2f} | {row["max"]:.2f} | {extra:+.2f} | {verdict} |')

    def floor(checks):
        return (f'{checks["median"]:.2f} ms (median; {checks["min"]:.2f} to {checks["max"]:.2f} ms over'
                f' {checks["samples"]} JVMs)')
    lines += ['', 'The least the checked routes can cost: the JDK calls their checks cannot do without, timed alone in'
              ' fresh JVMs that never touch `Pavrel`. For a reused copy, a look on `java.library.path` that finds no'
              ' library, then the owner, mode and file system of every folder on the copy\'s real path, through'
              f' `Files.readAttributes`: {floor(copy_checks)}. For `java.library.path`, the look that finds the library,'
              f' then the same for every folder down to it and the library itself: {floor(library_checks)}. Java has'
              ' no other way to read a folder\'s owner and mode, and its first read sets up the file system and'
              ' attribute classes.']
    return lines


# --- the 64-bit DLL under wine64, and the 32-bit DLL's size

def wine_figures(args):
    environment = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG='-all',
                       WINEDLLOVERRIDES='mscoree,mshtml=')
    executable = Path(args.windows_benchmark)
    output = run([args.wine64, executable, 'Pavrel.dll'] + (['--smoke'] if args.smoke else []),
                 env=environment, cwd=executable.parent)
    figures = {}
    for line in output.splitlines():
        name, unit, median, low, high, samples = line.split('\t')
        figures[name] = {'unit': unit, 'median': float(median), 'min': float(low), 'max': float(high),
                         'samples': int(samples)}
    return figures


def stripped_size(args, workdir):
    stripped = workdir / 'Pavrel-x86-stripped.dll'
    run([args.strip, '-o', stripped, args.windows_x86_dll])
    return stripped.stat().st_size


# --- the report

def machine():
    model = next((line.split(':', 1)[1].strip() for line in Path('/proc/cpuinfo').read_text().splitlines()
                  if line.startswith('model name')), platform.processor())
    memory_kib = int(next(line.split()[1] for line in Path('/proc/meminfo').read_text().splitlines()
                          if line.startswith('MemTotal')))
    clock_source = Path('/sys/devices/system/clocksource/clocksource0/current_clocksource').read_text().strip()
    return (f'{model}, {os.cpu_count()} cores, {memory_kib / 2**20:.0f} GiB; Linux {platform.release()},'
            f' clock source {clock_source}; load average {os.getloadavg()[0]:.1f} at the end of the run')


def jdk(java):
    return subprocess.run([java, '-version'], capture_output=True, text=True).stderr.splitlines()[1]


def over_forks(ratio):
    return f'{ratio["median"]:.3f} ({ratio["min"]:.3f}-{ratio["max"]:.3f} over {ratio["samples"]} forks)'


def verdicts(figures, ratios, dll_size):
    def verdict(met):
        return 'met' if met else 'missed'

    native = figures[NATIVE_EXPORT]['median'] / (figures[NATIVE_RAW]['median'] + figures[NATIVE_CHAIN]['median'])
    load = figures['native: loadAndUnload']['median']
    return [
        ('P1', f'_timeStampMillis <= {P1_LIMIT} x (raw counter through JNI + conversion chain)',
         over_forks(ratios['P1']), verdict(ratios['P1']['median'] <= P1_LIMIT)),
        ('', '_timeStampMillis / (_sleep(0) + System.nanoTime()), reported, no target',
         over_forks(ratios['floor']), ''),
        ('P2', f'native export <= {P2_LIMIT} x (raw-counter export + conversion chain), medians',
         f'{native:.3f}', verdict(native <= P2_LIMIT)),
        ('P3', f'aggregate throughput at all cores >= {P3_LIMIT} x cores x one thread',
         over_forks(ratios['P3']), verdict(ratios['P3']['median'] >= P3_LIMIT)),
        ('P4', 'stripped 32-bit Pavrel.dll <= 16 KiB; libPavrel.so loaded (dlopen with its static initialisation,'
               ' bind, one call, dlclose) < 1 ms', f'{dll_size} bytes; {load / 1000:.1f} us',
         verdict(dll_size <= DLL_SIZE_LIMIT and load < LOAD_LIMIT_NS)),
    ]


def where_the_time_goes(figures, ratios):
    def median(name):
        return figures[name]['median']

    stamp, raw, chain, floor, nano = (median(name) for name in (TIME_STAMP, RAW_COUNTER, CHAIN, JNI_FLOOR, NANO_TIME))
    excess, native_excess = stamp - raw, median(NATIVE_EXPORT) - median(NATIVE_RAW)
    share, native_share = excess / chain, native_excess / median(NATIVE_CHAIN)

    def accounts(part):
        if part > 1.1:
            return f'{part:.0%} of the conversion\'s latency, more than the conversion accounts for'
        if part >= 0.9:
            return (f'{part:.0%} of the conversion\'s latency: the next call\'s counter read waits for the previous'
                    ' call\'s conversion, so each call pays it in full')
        return (f'{part:.0%} of the conversion\'s latency; the rest overlaps the work between one call\'s conversion'
                ' and the next call\'s counter read')

    wine_export, wine_counter = median('wine64: exported _timeStampMillis'), median('wine64: QueryPerformanceCounter')
    return [
        f'- The JNI floor (`_sleep(0)`, an empty native returning a long): {floor:.1f} ns. The raw counter through'
        f' JNI (the library\'s own export built with the conversion left out): {raw:.1f} ns, {raw - floor:.1f} ns'
        f' above the floor; `System.nanoTime()`, which reads the same clock inside the JVM: {nano:.1f} ns.',
        f'- The conversion (count to double, times 1000, divided by the frequency, truncated), each conversion'
        f' waiting for the one before: {chain:.1f} ns in the Java forks, {median(NATIVE_CHAIN):.1f} ns in the native'
        f' benchmark.',
        f'- `_timeStampMillis()` costs {stamp:.1f} ns, {excess:.1f} ns more than the raw counter through JNI:'
        f' {accounts(share)}. Natively the export costs {median(NATIVE_EXPORT):.1f} ns against'
        f' {median(NATIVE_RAW):.1f} ns for the raw-counter export, {native_excess:.1f} ns more:'
        f' {accounts(native_share)}.',
        f'- Against `_sleep(0) + System.nanoTime()` ({floor + nano:.1f} ns) the time stamp costs'
        f' {ratios["floor"]["median"]:.2f} times as much: the difference, {stamp - floor - nano:.1f} ns, is'
        f' {(stamp - floor - nano) / chain:.0%} of the conversion\'s latency. The arithmetic (multiply in double,'
        f' one division, truncation) is fixed; P1 holds the time stamp to what that arithmetic costs.',
        f'- Counter read alone, natively: {median("native: counterRead"):.1f} ns (`clock_gettime` itself:'
        f' {median("native: clockGettimeMonotonic"):.1f} ns); read and conversion written out in the benchmark'
        f' program: {median("native: counterReadThenConversion"):.1f} ns. Under wine64 the export costs'
        f' {wine_export:.1f} ns against {wine_counter:.1f} ns for a bare `QueryPerformanceCounter`.',
    ]


def write_chart(gnuplot, figures, threads, chart, workdir):
    per_call = [(name, row) for name, row in figures.items() if row['unit'] == 'ns/call'
                and 'Load' not in name and 'load' not in name]
    bars = workdir / 'per_call.dat'
    bars.write_text(''.join(f'{i} "{name}" {row["median"]} {row["min"]} {row["max"]}\n'
                            for i, (name, row) in enumerate(per_call)))
    scaling = workdir / 'scaling.dat'
    one = figures['1 threads']['median']
    scaling.write_text(''.join(f'{t} {figures[f"{t} threads"]["median"] / 1e6} {figures[f"{t} threads"]["min"] / 1e6} '
                               f'{figures[f"{t} threads"]["max"] / 1e6} {t * one / 1e6}\n' for t in threads))
    script = f'''
set terminal pngcairo noenhanced size 1100,900 font "sans,10"
set output "{chart}"
set multiplot layout 2,1
set title "Cost of one call (median, min-max)"
set style fill solid 0.6
set boxwidth 0.6
set xlabel "ns per call"
set ytics nomirror
set yrange [{len(per_call) - 0.3}:-0.7]
set xrange [0:*]
unset key
plot "{bars}" using 3:1:(0):3:($1-0.3):($1+0.3):yticlabels(2) with boxxyerror, \\
     "{bars}" using 3:1:4:5 with xerrorbars pointtype 0 linecolor rgb "black"
set title "Pavrel._timeStampMillis() from many threads at once"
set xlabel "threads"
set ylabel "million calls per second"
set xrange [0.5:{threads[-1] + 0.5}]
set yrange [0:*]
set key top left
set xtics ({", ".join(str(t) for t in threads)})
plot "{scaling}" using 1:2:3:4 with yerrorlines title "measured", \\
     "{scaling}" using 1:5 with lines dashtype 2 title "ideal: threads x one thread"
unset multiplot
'''
    subprocess.run([gnuplot], input=script, text=True, check=True)


def write_markdown(args, figures, rows, ratios, dll_size, markdown, chart):
    lines = ['# Benchmarks', '',
             f'Measured {datetime.date.today().isoformat()} by `cmake --workflow --preset benchmark`'
             + (' (smoke run: too short to mean anything)' if args.smoke else '') + '.', '',
             f'- Machine: {machine()}', f'- JDK: {jdk(args.java)}',
             f'- Compiler: {run(["c++", "--version"]).splitlines()[0]}', '',
             '## Targets', '',
             'Each Java ratio is computed inside each fork, from that fork\'s medians; the median over forks is'
             ' held to the target.', '',
             '| | target | measured | |', '|---|---|---|---|']
    lines += [f'| {key} | {target} | {value} | {verdict} |' for key, target, value, verdict in rows]
    lines += ['', '## Figures', '',
              f'Java figures: forked JVMs: {FORKS[args.smoke]}; in each, every benchmark is warmed up until three'
              ' iterations in a row agree within 2 %, then all are measured in turn, 10 rounds of about 0.2 s each.'
              ' The raw counter through JNI is the shipped library\'s export with the conversion left out, in a'
              ' benchmark-only library bound by a second `Pavrel` class in the same JVM. Native figures: Google'
              ' Benchmark, 10 repetitions, interleaved. wine64 figures: 21 iterations of 2 000 000 calls. Every'
              ' benchmark checks its results against what they must be; a wrong one fails the run.', '',
              '| benchmark | unit | median | min | max | samples |', '|---|---|---:|---:|---:|---:|']
    lines += [f'| {name} | {row["unit"]} | {row["median"]:.2f} | {row["min"]:.2f} | {row["max"]:.2f} | {row["samples"]} |'
              for name, row in figures.items()]
    lines += ['', '## Where the time goes', ''] + where_the_time_goes(figures, ratios)
    lines += ['', f'Stripped 32-bit `Pavrel.dll`: {dll_size} bytes.', '',
              f'![ns per call and thread scaling]({os.path.relpath(chart, Path(markdown).parent)})', '']
    Path(markdown).write_text('\n'.join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--smoke', action='store_true')
    for option in ('markdown', 'chart', 'gnuplot', 'java', 'classpath', 'raw-counter-library',
                   'conversion-chain-library', 'native-benchmark', 'native-library', 'bare-load-jar', 'wine64', 'wine-prefix',
                   'windows-benchmark', 'windows-x86-dll', 'strip'):
        parser.add_argument('--' + option, required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        workdir = Path(directory)
        forks = java_forks(args)
        ratios, threads = java_ratios(forks)
        figures = {**java_figures(forks), **native_figures(args), **wine_figures(args)}
        dll_size = stripped_size(args, workdir)
        rows = verdicts(figures, ratios, dll_size)
        write_chart(args.gnuplot, figures, threads, Path(args.chart).resolve(), workdir)
        write_markdown(args, figures, rows, ratios, dll_size, args.markdown, Path(args.chart).resolve())
        with open(args.markdown, 'a') as markdown:
            markdown.write('\n'.join(startup_section(startup_figures(args))) + '\n')
    print(Path(args.markdown).read_text())
    return 0


if __name__ == '__main__':
    sys.exit(main())
