"""Running a piece of a test in a child interpreter: for behaviour that needs a process of its
own (no script classes registered yet), and so that a crash shows as a failure there."""
import os
import subprocess
import sys
import textwrap


def run_isolated(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout
