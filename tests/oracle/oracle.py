#!/usr/bin/env python3
"""The oracle: the Linux program run on many images of odd geometries and
on hostile changes of them, judged from outside the program alone (mtools,
fsck.fat, the FAT rules and a model of the rewrite of its own).

  oracle.py PROGRAM clean SHARD SHARDS     the seeds' clean images
  oracle.py PROGRAM hostile SHARD SHARDS   their hostile changes
  oracle.py PROGRAM crash SHARD SHARDS     runs cut at each write and flush

Each shard takes every SHARDS-th seed from SHARD on.  A run either refuses
(a status other than 0, each line one of the manual's, the image the same
to the byte) or fixes the volume: config.sys holds what the model says,
config.tmp is gone, every other file and folder reads the same through
mtools, fsck.fat -n finds nothing it did not find before, and no byte
changed but in the FAT copies, FSInfo, the entries of config.sys and
config.tmp and their clusters.  A clean image must be fixed, a change of
config.sys's, config.tmp's or the root folder's clusters refused, and a
second run after a fix fixes again and changes nothing of the files.
Outside CI, without mtools, fsck.fat or (for the crashes) strace, the
shard is skipped."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
sys.path.insert(0, os.path.dirname(HERE))
from oracle import corpus, crashes, judge, model, mutations  # noqa: E402
from support.runner import check, report, run_jobs, run_on  # noqa: E402
from support.strace import strace_missing  # noqa: E402
from support.volumes import need_volume_tools  # noqa: E402
from support.runner import missing_tool  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
WORKERS = 2


def held(name, laid, before, ran, files_before, fsck_before):
    """Holds a run to the oracle's account; before is the image file as it
    was, laid what it held.  True when the run fixed the volume."""
    status, out, err = ran.returncode, ran.stdout, ran.stderr
    check(name, "standard error", err, b"")
    if status != 0:
        check(name, "refusal's status", status, 1)
        check(name, "refusal's lines are the manual's", (judge.refusal_lines_known(out), out),
              (True, out))
        if not judge.same_bytes(before, laid.path):
            # A run that failed on its way (a disk full) may leave only what
            # a fix may change, and every file as it was.
            check(name, "files after a refusal that wrote",
                  judge.files_of(laid.path, laid.offset), files_before)
            fsck_after, report_after = judge.fsck(laid.path, laid.offset, laid.length)
            check(name, "what fsck.fat finds after a refusal that wrote",
                  [line for line in fsck_after if line not in fsck_before], [])
            check(name, "bytes a refusal that wrote changed",
                  regions_said(judge.changed_outside(before, laid.path, laid.offset)), "")
        return False
    check(name, "output of a fix", out, b"")
    return True


def fixed_well(name, laid, before, files_before, fsck_before, expected):
    """What a fix must leave, against the image and its files before it."""
    after = judge.files_of(laid.path, laid.offset)
    sys_, tmp = judge.config_files(after)
    check(name, "config.sys", sys_, expected)
    check(name, "config.tmp gone", tmp, None)
    check(name, "other files and folders", judge.others(after), judge.others(files_before))
    fsck_after, report_after = judge.fsck(laid.path, laid.offset, laid.length)
    new = [line for line in fsck_after if line not in fsck_before]
    check(name, "what fsck.fat finds that it did not before", (new, report_after[-600:]),
          ([], report_after[-600:]))
    outside = judge.changed_outside(before, laid.path, laid.offset)
    check(name, "bytes no run may change", regions_said(outside), "")
    return after


def regions_said(stretches):
    return "; ".join(f"bytes {s} to {e - 1} changed" for s, e in stretches[:8])


def one_image(name, laid, top, must):
    """Runs the program on a laid image twice over and holds both runs to
    account; must is "fix", "refuse" or "either"."""
    before = os.path.join(top, "before.img")
    judge.copy(laid.path, before)
    files_before = judge.files_of(laid.path, laid.offset)
    fsck_before, _ = judge.fsck(laid.path, laid.offset, laid.length)
    ran = run_on(PROGRAM, laid.path)
    fixed = held(name, laid, before, ran, files_before, fsck_before)
    if must != "either":
        check(name, "outcome", (("fix" if fixed else "refuse"), ran.stdout),
              (must, ran.stdout if fixed == (must == "fix") else "(another outcome)"))
    if not fixed:
        return
    expected = model.rewritten(laid.config)
    files_after = fixed_well(name, laid, before, files_before, fsck_before, expected)
    # Again: the file is fixed once more, to the same text.
    first = os.path.join(top, "first.img")
    judge.copy(laid.path, first)
    fsck_first, _ = judge.fsck(laid.path, laid.offset, laid.length)
    again = run_on(PROGRAM, laid.path)
    if held(name + ", again", laid, first, again, files_after, fsck_first):
        fixed_well(name + ", again", laid, first, files_after, fsck_first,
                   model.rewritten(expected))
    else:
        check(name, "a second run fixes it again", again.stdout, b"")


def clean_job(seed):
    def job():
        with tempfile.TemporaryDirectory() as top:
            laid = corpus.lay_seed(seed, os.path.join(top, "drive.img"))
            one_image(f"seed {seed} ({laid.why})", laid, top, laid.expect)
    return job


def hostile_job(seed, change):
    def job():
        with tempfile.TemporaryDirectory() as top:
            laid = mutations.base(seed, os.path.join(top, "drive.img"))
            done = mutations.apply(change, laid)
            if done is None:
                return
            how, must = done
            one_image(f"seed {seed} ({laid.why}), {how}", laid, top, must)
    return job


def main():
    mode, shard, shards = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    need_volume_tools()
    seeds = corpus.SEEDS[shard::shards]
    if mode == "clean":
        jobs = [clean_job(seed) for seed in seeds]
    elif mode == "hostile":
        jobs = [hostile_job(seed, change) for seed in mutations.SEEDS[shard::shards]
                for change in mutations.CHANGES]
    else:
        why = strace_missing()
        if why is not None:
            missing_tool(f"{why} (tools/packages/robust.txt)")
        jobs = [crashes.job(PROGRAM, seed) for seed in crashes.SEEDS[shard::shards]]
    run_jobs(jobs, WORKERS)
    return report(f"oracle {mode} {shard} of {shards}")


sys.exit(main())
