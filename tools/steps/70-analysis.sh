#!/usr/bin/env bash
# The static analysers, which must find nothing: clang-tidy with the checks
# in .clang-tidy and cppcheck, both over every source the builds compile and
# the fuzz targets, and clang-format, which must find nothing to change.
source "$(dirname "$0")/preamble.bash" || exit 1
top=$PWD
status=0

# Unformatted code.
mapfile -t sources < <(find app config_update platform tests bench fuzz \
    \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | LC_ALL=C sort)
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "clang-format: the files above need clang-format -i"
    status=1
fi

# The compile commands both analysers read: those of the host build (the
# analysis preset) and then those of the fuzz build (the fuzz preset), as
# CMake writes them,
# each source once, without the g++-only flags clang does not know (the
# DOS program's).
cmake --preset analysis >/dev/null
cmake --preset fuzz >/dev/null
python3 - "$top" <<'PYTHON'
import json, os, shlex, sys
top = sys.argv[1]
gcc_only = ("-mpreferred-stack-boundary=", "-flto", "-fno-threadsafe-statics")
commands, seen = [], set()
for build in ("build-analysis", "build-fuzz"):
    with open(os.path.join(top, build, "compile_commands.json")) as db:
        for entry in json.load(db):
            if entry["file"] in seen:
                continue
            seen.add(entry["file"])
            args = shlex.split(entry.pop("command")) if "command" in entry else entry["arguments"]
            entry["arguments"] = [a for a in args if not a.startswith(gcc_only)]
            commands.append(entry)
os.makedirs(os.path.join(top, "build-analysis", "checked"), exist_ok=True)
with open(os.path.join(top, "build-analysis", "checked", "compile_commands.json"), "w") as db:
    json.dump(commands, db, indent=1)
PYTHON

# clang-tidy over each of those sources, JOBS at once and the longest
# first, so that no long one is left to run alone at the end: the tests'
# (GoogleTest's macros take clang-tidy several times as long), larger files
# first.  Each file's findings stay together in the log.
if ! python3 - "$top" "$JOBS" >build-analysis/clang-tidy.log 2>&1 <<'PYTHON'; then
import concurrent.futures, json, os, re, subprocess, sys
top, jobs = sys.argv[1], int(sys.argv[2])
checked = os.path.join(top, "build-analysis", "checked")
ours = re.compile(f"^{re.escape(top)}/(app|config_update|platform|tests|bench|fuzz)/")
with open(os.path.join(checked, "compile_commands.json")) as db:
    files = {os.path.join(entry["directory"], entry["file"]) for entry in json.load(db)}
files = sorted((name for name in files if ours.search(name)),
               key=lambda name: (not name.startswith(f"{top}/tests/"), -os.path.getsize(name), name))


def tidy(name):
    done = subprocess.run(["clang-tidy", f"-p={checked}", "-quiet", name], text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    return done.returncode, f"clang-tidy {name}\n{done.stdout}"


failed = False
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for status, output in pool.map(tidy, files):
        sys.stdout.write(output)
        failed = failed or status != 0
sys.exit(1 if failed else 0)
PYTHON
    grep -E -A3 'warning:|error:' build-analysis/clang-tidy.log || tail -n 40 build-analysis/clang-tidy.log
    echo "clang-tidy: findings above (all of them in build-analysis/clang-tidy.log)"
    status=1
fi

if ! cppcheck --project=build-analysis/checked/compile_commands.json \
    --library=googletest --library=posix --std=c++17 \
    --enable=warning,style,performance,portability \
    --suppressions-list=tools/cppcheck-suppressions.txt \
    --error-exitcode=1 -q -j "$JOBS" \
    --template='{file}:{line}: {severity} [{id}] {message}'; then
    echo "cppcheck: findings above"
    status=1
fi
exit "$status"
