#!/usr/bin/python3
"""Runs every Pavrel benchmark (the Java harness in forked JVMs, the native Google Benchmark, the
64-bit DLL under wine64, the first call in fresh JVMs), then writes the figures as a table in BENCHMARKS.md and a chart, with the
ratios the library is held to.

usage: report.py [--smoke] --markdown FILE --chart FILE --gnuplot GNUPLOT --java JAVA --classpath CP
                 --native-benchmark EXE --native-library LIBPAVREL.SO --wine64 WINE64 --wine-prefix DIR
                 --windows-benchmark EXE --windows-x86-dll DLL --strip STRIP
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

TARGETS = {
    'P1': ('_timeStampMillis <= 1.10 x (_sleep(0) + System.nanoTime())', 1.10),
    'P2': ('native export <= 1.20 x raw counter read', 1.20),
    'P3': ('aggregate throughput at all cores >= 0.9 x cores x one thread', 0.90),
}
DLL_SIZE_LIMIT = 16 * 1024
LOAD_LIMIT_NS = 1_000_000
STARTUP_ALLOWANCE_MS = 10


def run(command, **options):
    print('$', ' '.join(str(part) for part in command), flush=True)
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def read_table(text):
    """Rows of 'benchmark, unit, median, min, max, samples' from tab-separated text."""
    rows = {}
    for line in text.splitlines():
        fields = line.split('\t')
        if len(fields) == 6 and fields[0] != 'benchmark':
            rows[fields[0]] = {'unit': fields[1], 'median': float(fields[2]), 'min': float(fields[3]),
                               'max': float(fields[4]), 'samples': int(fields[5])}
    return rows


def java_figures(args, workdir):
    results = workdir / 'java.tsv'
    command = [args.java, '-cp', args.classpath, 'com.ulvarn.kethra.mc.bench.PavrelBenchmark']
    print(run(command + (['--smoke'] if args.smoke else []) + [results]))
    return read_table(results.read_text())


def startup_figures(args, workdir):
    """The first call's cost through each way of loading the native, each sample in a fresh JVM."""
    results = workdir / 'startup.tsv'
    command = [args.java, '-cp', args.classpath, 'com.ulvarn.kethra.mc.bench.StartupBenchmark']
    print(run(command + (['--smoke'] if args.smoke else []) + [args.native_library, results]))
    return read_table(results.read_text())


def startup_section(startup):
    """The start-up table, and the bundled copy's cost over java.library.path against its 10 ms allowance."""
    baseline = startup['first call: java.library.path']['median']
    samples = startup['first call: java.library.path']['samples']
    lines = ['', '## Start-up', '',
             'The first `Pavrel._timeStampMillis()` in a fresh JVM, from just before the program first touches `Pavrel`:'
             f' loading the class, finding and loading the native, and the call. {samples} JVMs per route, taking turns;'
             ' measured by `StartupBenchmark`. The bundled copy may cost at most'
             f' {STARTUP_ALLOWANCE_MS} ms more than `java.library.path`.', '',
             '| first call through | median ms | min ms | max ms | median over java.library.path | |',
             '|---|---:|---:|---:|---:|---|']
    for name, row in startup.items():
        route = name.removeprefix('first call: ')
        extra = row['median'] - baseline
        verdict = ('met' if extra <= STARTUP_ALLOWANCE_MS else 'missed') if route.startswith('bundled copy') else ''
        lines.append(f'| {route} | {row["median"]:.2f} | {row["min"]:.2f} | {row["max"]:.2f} | {extra:+.2f} | {verdict} |')
    return lines


def native_figures(args):
    repetitions, min_time = (2, 0.01) if args.smoke else (10, 0.2)
    report = json.loads(run([args.native_benchmark, '--benchmark_format=json',
                             f'--benchmark_repetitions={repetitions}', f'--benchmark_min_time={min_time}']))
    samples = {}
    for entry in report['benchmarks']:
        if entry.get('run_type') == 'iteration':
            samples.setdefault('native: ' + entry['run_name'], []).append(entry['real_time'])
    return {name: {'unit': 'ns/call', 'median': statistics.median(values), 'min': min(values),
                   'max': max(values), 'samples': len(values)} for name, values in samples.items()}


def wine_figures(args):
    environment = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG='-all',
                       WINEDLLOVERRIDES='mscoree,mshtml=')
    executable = Path(args.windows_benchmark)
    output = run([args.wine64, executable, 'Pavrel.dll'] + (['--smoke'] if args.smoke else []),
                 env=environment, cwd=executable.parent)
    return read_table(output)


def stripped_size(args, workdir):
    stripped = workdir / 'Pavrel-x86-stripped.dll'
    run([args.strip, '-o', stripped, args.windows_x86_dll])
    return stripped.stat().st_size


def machine():
    model = next((line.split(':', 1)[1].strip() for line in Path('/proc/cpuinfo').read_text().splitlines()
                  if line.startswith('model name')), platform.processor())
    memory_kib = int(next(line.split()[1] for line in Path('/proc/meminfo').read_text().splitlines()
                          if line.startswith('MemTotal')))
    return f'{model}, {os.cpu_count()} cores, {memory_kib / 2**20:.0f} GiB; Linux {platform.release()}'


def jdk(java):
    return subprocess.run([java, '-version'], capture_output=True, text=True).stderr.splitlines()[1]


def verdicts(figures, dll_size):
    def median(name):
        return figures[name]['median']

    threads = sorted(int(name.split()[0]) for name in figures if name.endswith(' threads'))
    cores = threads[-1]
    ratios = {
        'P1': median('Pavrel._timeStampMillis()') / (median('Pavrel._sleep(0)') + median('System.nanoTime()')),
        'P2': median('native: exportedTimeStampMillis') / median('native: counterRead'),
        'P3': median(f'{cores} threads') / (cores * median('1 threads')),
    }
    rows = []
    for key, (target, limit) in TARGETS.items():
        met = ratios[key] >= limit if key == 'P3' else ratios[key] <= limit
        rows.append((key, target, f'{ratios[key]:.3f}', 'met' if met else 'missed'))
    load = median('native: loadAndUnload')
    met = dll_size <= DLL_SIZE_LIMIT and load < LOAD_LIMIT_NS
    rows.append(('P4', 'stripped 32-bit Pavrel.dll <= 16 KiB; load (open + static initialisation) < 1 ms',
                 f'{dll_size} bytes; {load / 1000:.1f} us', 'met' if met else 'missed'))
    return rows, threads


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


def where_the_time_goes(figures):
    def median(name):
        return figures[name]['median']

    jni, clock = median('Pavrel._sleep(0)'), median('System.nanoTime()')
    read, export = median('native: counterRead'), median('native: exportedTimeStampMillis')
    return [
        f'- The JNI transition (`_sleep(0)`, an empty native): {jni:.1f} ns.',
        f'- The clock read: `System.nanoTime()` {clock:.1f} ns; the counter read the library makes, natively,'
        f' {read:.1f} ns (`clock_gettime` alone: {median("native: clockGettimeMonotonic"):.1f} ns).',
        f'- The conversion (to double, times 1000, divided by the frequency, truncated): the export costs'
        f' {export - read:.1f} ns more than its counter read, though the conversion\'s own latency, measured'
        f' as a dependent chain, is {median("native: conversionLatency"):.1f} ns (the read and the conversion'
        f' written out in the benchmark program: {median("native: counterReadThenConversion"):.1f} ns). The'
        ' vDSO\'s clock read is ordered (`lfence; rdtsc` or `rdtscp`): nothing after the fence starts until'
        ' everything before it has finished, so the previous call\'s conversion cannot overlap the next read,'
        ' and each call pays the conversion\'s latency and the stall around the fence. (This VM offers no'
        ' hardware counters to `perf stat`, so the split comes from these benchmarks.)',
        f'- `_timeStampMillis()` from Java ({median("Pavrel._timeStampMillis()"):.1f} ns) is the JNI'
        f' transition plus the export ({jni + export:.1f} ns together). The counter read is already inlined'
        ' into the export (link-time optimisation) and counts nanoseconds, so nothing is divided but the one'
        ' division the arithmetic requires. P1 and P2 leave about 4 to 5 ns for the conversion; getting there would'
        ' take replacing the division or the double arithmetic, which would change results.',
    ]


def write_markdown(args, figures, rows, dll_size, markdown, chart):
    lines = ['# Benchmarks', '',
             f'Measured {datetime.date.today().isoformat()} by `cmake --workflow --preset benchmark`'
             + (' (smoke run: too short to mean anything)' if args.smoke else '') + '.', '',
             f'- Machine: {machine()}', f'- JDK: {jdk(args.java)}',
             f'- Compiler: {run(["c++", "--version"]).splitlines()[0]}', '',
             '## Targets', '', '| | target | measured | |', '|---|---|---|---|']
    lines += [f'| {key} | {target} | {value} | {verdict} |' for key, target, value, verdict in rows]
    lines += ['', '## Figures', '',
              'Java figures: 3 forked JVMs, each warmed up until three iterations in a row agree within 2 %, then'
              ' 10 measured iterations of about 0.2 s. Native figures: Google Benchmark, 10 repetitions.'
              ' wine64 figures: 21 iterations of 2 000 000 calls.', '',
              '| benchmark | unit | median | min | max | samples |', '|---|---|---:|---:|---:|---:|']
    lines += [f'| {name} | {row["unit"]} | {row["median"]:.2f} | {row["min"]:.2f} | {row["max"]:.2f} | {row["samples"]} |'
              for name, row in figures.items()]
    lines += ['', '## Where the time goes', ''] + where_the_time_goes(figures)
    lines += ['', f'Stripped 32-bit `Pavrel.dll`: {dll_size} bytes.', '',
              f'![ns per call and thread scaling]({os.path.relpath(chart, Path(markdown).parent)})', '']
    Path(markdown).write_text('\n'.join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--smoke', action='store_true')
    for option in ('markdown', 'chart', 'gnuplot', 'java', 'classpath', 'native-benchmark', 'native-library', 'wine64',
                   'wine-prefix', 'windows-benchmark', 'windows-x86-dll', 'strip'):
        parser.add_argument('--' + option, required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        workdir = Path(directory)
        figures = {**java_figures(args, workdir), **native_figures(args), **wine_figures(args)}
        dll_size = stripped_size(args, workdir)
        rows, threads = verdicts(figures, dll_size)
        write_chart(args.gnuplot, figures, threads, Path(args.chart).resolve(), workdir)
        write_markdown(args, figures, rows, dll_size, args.markdown, Path(args.chart).resolve())
        with open(args.markdown, 'a') as markdown:
            markdown.write('\n'.join(startup_section(startup_figures(args, workdir))) + '\n')
    print(Path(args.markdown).read_text())
    return 0


if __name__ == '__main__':
    sys.exit(main())
