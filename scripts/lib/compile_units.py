"""The library translation units of a build's compile_commands.json, and a
parallel runner over them: shared by scripts/check-threads and scripts/check-tidy."""

import concurrent.futures
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


class Unit:
    def __init__(self, path, directory, args):
        self.path = path            # absolute source path
        self.directory = directory  # where the compiler runs
        self.args = args            # compiler arguments without the compiler, -o and -c


def reaches(rel, header, memo):
    """Whether the repository file `rel` includes `header`, directly or not."""
    if rel in memo:
        return memo[rel]
    memo[rel] = False  # include guards: a cycle adds nothing
    try:
        with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as fh:
            includes = INCLUDE.findall(fh.read())
    except OSError:
        return False
    memo[rel] = any(i == header or reaches(i, header, memo) for i in includes)
    return memo[rel]


def load(build_dir, files=(), reaching=None):
    """The hand-written library sources of `build_dir`'s compile database; with
    `files`, those sources only (any target); with `reaching`, only sources that
    include that header. Exits 2 when the database is missing."""
    db_path = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(db_path):
        print(f"{db_path} is missing; run scripts/build first", file=sys.stderr)
        sys.exit(2)
    with open(db_path, encoding="utf-8") as fh:
        db = json.load(fh)
    build_dir = os.path.abspath(build_dir)
    only = {os.path.abspath(f) for f in files}
    memo = {}
    units = []
    for entry in db:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(path, ROOT)
        if rel.startswith("..") or not os.path.relpath(path, build_dir).startswith(".."):
            continue  # generated code lives in the build directory
        if only:
            if path not in only:
                continue
        else:
            out = args[args.index("-o") + 1] if "-o" in args else ""
            if "/CMakeFiles/zv_" not in "/" + out:
                continue  # tests, benchmarks and tools
            if reaching and not reaches(rel, reaching, memo):
                continue
        kept, skip = [], False
        for a in args[1:]:
            if skip:
                skip = False
            elif a == "-o":
                skip = True
            elif a not in ("-c", path, entry["file"]):
                kept.append(a)
        units.append(Unit(path, entry["directory"], kept))
    return units


def run_all(name, units, command, jobs):
    """Runs command(unit) for every unit, `jobs` at a time; prints the output of
    failures and a summary with the time taken. Returns the exit code."""
    started = time.monotonic()

    def run(unit):
        proc = subprocess.run(command(unit), cwd=unit.directory, capture_output=True, text=True)
        return proc.returncode, proc.stdout + proc.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for rc, output in pool.map(run, units):
            if rc != 0:
                failed += 1
                sys.stderr.write(output)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cost = f"{time.monotonic() - started:.0f} s, {usage.ru_utime + usage.ru_stime:.0f} s CPU"
    if failed:
        print(f"{name}: {failed} of {len(units)} translation units failed ({cost})", file=sys.stderr)
        return 1
    print(f"{name}: {len(units)} translation units clean ({cost})", file=sys.stderr)
    return 0


def default_jobs():
    return int(os.environ.get("ZV_JOBS", os.cpu_count() or 1))
