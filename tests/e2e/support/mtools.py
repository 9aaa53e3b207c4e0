"""mtools and dosfstools as the tests run them: always with the tests' own
settings file (tests/mtools.conf) and the C locale, never the caller's
MTOOLS_* settings, ~/.mtoolsrc or language, so that what they print reads
the same on every machine."""
import os
import subprocess

MTOOLS_CONF = os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "mtools.conf")
# A tool that waits for ever is cut off after this long.
TIMEOUT = 20


def mtools_env(**settings):
    """The environment the tests run mtools and fsck.fat in: the caller's,
    less its own mtools settings and locale, with the tests' settings file,
    the C locale and the given settings."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("MTOOLS", "LC_")) and k not in ("LANG", "LANGUAGE")}
    env.update(MTOOLSRC=MTOOLS_CONF, LC_ALL="C", **settings)
    return env


MTOOLS_ENV = mtools_env()


def tool(*args, stdin=None, env=MTOOLS_ENV):
    """What the tool printed; an error that quotes it when it failed."""
    p = subprocess.run(args, input=stdin, env=env, capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout
