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
from oracle.known import KNOWN  # noqa: E402
from support import runner  # noqa: E402
from support.runner import check, report, run_jobs, run_on  # noqa: E402
from support.strace import strace_missing  # noqa: E402
from support.volumes import need_volume_tools  # noqa: E402
from support.runner import missing_tool  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
WORKERS = 2


class State:
    """An image file as it was before a run, its files and what fsck.fat
    finds in it read only when a judgement needs them: a run refused before
    it wrote needs no more than the bytes."""

    def __init__(self, path, laid, files=None, fsck=None):
        self.path, self.laid = path, laid
        self._files, self._fsck = files, fsck

    @property
    def files(self):
        if self._files is None:
            self._files = judge.files_of(self.path, self.laid.offset)
        return self._files

    @property
    def fsck(self):
        if self._fsck is None:
            self._fsck = judge.fsck(self.path, self.laid.offset, self.laid.length)[0]
        return self._fsck


def held(name, laid, before, ran, strict=False):
    """Holds a run to the oracle's account; before is the State of the
    image before it.  True when the run fixed the volume."""
    status, out, err = ran.returncode, ran.stdout, ran.stderr
    check(name, "standard error", err, b"")
    if status != 0:
        check(name, "refusal's status", status, 1)
        check(name, "refusal's lines are the manual's", (judge.refusal_lines_known(out), out),
              (True, out))
        same = judge.same_bytes(before.path, laid.path)
        # A run that finds config.sys unreadable on its way, or the disk
        # full, has made config.tmp already: it deletes it again.
        on_its_way = out.startswith((b"Error in reading old file. \n",
                                     b"Error in writing temp file. \n"))
        if strict and not on_its_way:
            # Damage is refused before anything is written.
            check(name, "image after a refusal", same, True)
        elif not same:
            # A run that failed on its way may leave only what a fix may
            # change, and every file as it was but config.tmp, its own.
            left = judge.files_of(laid.path, laid.offset)
            check(name, "config.sys after a refusal that wrote", judge.config_files(left)[0],
                  judge.config_files(before.files)[0])
            check(name, "config.tmp after a refusal that wrote", judge.config_files(left)[1],
                  None)
            check(name, "other files after a refusal that wrote", judge.others(left),
                  judge.others(before.files))
            fsck_after, _ = judge.fsck(laid.path, laid.offset, laid.length)
            check(name, "what fsck.fat finds after a refusal that wrote",
                  [line for line in fsck_after if line not in before.fsck], [])
            check(name, "bytes a refusal that wrote changed",
                  regions_said(judge.changed_outside(before.path, laid.path, laid.offset,
                                                     free_too=True)), "")
        return False
    check(name, "output of a fix", out, b"")
    return True


def fixed_well(name, laid, before, expected):
    """What a fix must leave, against the State before it; the State after."""
    after = judge.files_of(laid.path, laid.offset)
    sys_, tmp = judge.config_files(after)
    check(name, "config.sys", sys_, expected)
    check(name, "config.tmp gone", tmp, None)
    check(name, "other files and folders", judge.others(after), judge.others(before.files))
    fsck_after, report_after = judge.fsck(laid.path, laid.offset, laid.length)
    new = [line for line in fsck_after if line not in before.fsck]
    check(name, "what fsck.fat finds that it did not before", (new, report_after[-600:]),
          ([], report_after[-600:]))
    outside = judge.changed_outside(before.path, laid.path, laid.offset)
    check(name, "bytes no run may change", regions_said(outside), "")
    check(name, "config.sys once", crashes.twins(laid.path, laid.offset), 1)
    check(name, "FSInfo's hint", judge.hint_fits(laid.path, laid.offset), True)
    return after, fsck_after


def regions_said(stretches):
    return "; ".join(f"bytes {s} to {e - 1} changed" for s, e in stretches[:8])


def one_image(name, laid, top, must, strict=False):
    """Runs the program on a laid image twice over and holds both runs to
    account; must is "fix", "refuse" or "either".  A case of KNOWN must
    fail, and its failures are only shown."""
    found = len(runner.FAILURES)
    judged(name, laid, top, must, strict)
    if name in KNOWN:
        seen = runner.FAILURES[found:]
        del runner.FAILURES[found:]
        if seen:
            print("KNOWN HOLE", seen[0][:300])
        else:
            check(name, "a known hole", "the run now holds", "remove it from known.py")


def judged(name, laid, top, must, strict):
    before = State(os.path.join(top, "before.img"), laid)
    judge.copy(laid.path, before.path)
    ran = run_on(PROGRAM, laid.path)
    fixed = held(name, laid, before, ran, strict)
    if fixed and must == "either" and not judge.listed(before.path, laid.offset):
        # A volume whose folders mtools cannot even list is no volume to
        # write to.
        must = "refuse"
    if strict and must == "refuse" and not fixed:
        # Damage is named as damage, not as a disk that cannot be read.
        said = (b"is damaged: repair it" in ran.stdout or
                b"ends before its FAT file system does" in ran.stdout)
        check(name, "the refusal names what is wrong with the volume", (said, ran.stdout),
              (True, ran.stdout))
    if not strict and not fixed and laid.config is not None:
        # A clean volume's config.sys is found: a refusal is about config.tmp.
        check(name, "a refusal that found config.sys", ran.stdout.startswith(
            b"Unable to create config.sys\n"), False)
    if must != "either":
        check(name, "outcome", (("fix" if fixed else "refuse"), ran.stdout),
              (must, ran.stdout if fixed == (must == "fix") else "(another outcome)"))
    if not fixed:
        return
    # What config.sys holds as mtools reads it (by its size), else as laid.
    read = judge.config_files(before.files)[0] if "error" not in before.files else None
    expected = model.rewritten(read if read is not None else laid.config)
    files_after, fsck_after = fixed_well(name, laid, before, expected)
    # Again: the file is fixed once more, to the same text.
    first = State(os.path.join(top, "first.img"), laid, files_after, fsck_after)
    judge.copy(laid.path, first.path)
    again = run_on(PROGRAM, laid.path)
    if held(name + ", again", laid, first, again):
        fixed_well(name + ", again", laid, first, model.rewritten(expected))
    elif "nearly full" not in laid.why:
        # (On a disk left with no room for the old and the new file side by
        # side, the second run finds it full.)
        check(name, "a second run fixes it again", again.stdout, b"")


def clean_job(seed):
    def job():
        with tempfile.TemporaryDirectory() as top:
            laid = corpus.lay_seed(seed, os.path.join(top, "drive.img"))
            one_image(f"seed {seed} ({laid.why})", laid, top, laid.expect)
    return job


def hostile_job(seed):
    def job():
        with tempfile.TemporaryDirectory() as top:
            base = mutations.base(seed, os.path.join(top, "base.img"))
            for change in mutations.chosen(seed):
                laid = base._replace(path=os.path.join(top, "drive.img"))
                judge.copy(base.path, laid.path)
                done = mutations.apply(change, laid)
                if done is not None:
                    how, must = done
                    one_image(f"{base.why}, {how}", laid, top, must, strict=True)
    return job


def main():
    mode, shard, shards = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    need_volume_tools()
    seeds = corpus.SEEDS[shard::shards]
    if mode == "clean":
        jobs = [clean_job(seed) for seed in seeds]
    elif mode == "hostile":
        jobs = [hostile_job(seed) for seed in mutations.SEEDS[shard::shards]]
    else:
        why = strace_missing()
        if why is not None:
            missing_tool(f"{why} (tools/packages/robust.txt)")
        jobs = [crashes.job(PROGRAM, seed) for seed in crashes.SEEDS[shard::shards]]
    run_jobs(jobs, WORKERS)
    return report(f"oracle {mode} {shard} of {shards}")


sys.exit(main())
