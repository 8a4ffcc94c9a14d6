"""A `git fast-import` process filling a new repository, shared by the history generators."""
import os
import subprocess


class FastImport:
    def __init__(self, directory):
        os.makedirs(directory, exist_ok=True)
        self.env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null", LC_ALL="C")
        subprocess.run(["git", "init", "-q", "-b", "main", directory], check=True, env=self.env)
        self.proc = subprocess.Popen(["git", "-C", directory, "fast-import", "--quiet", "--done"],
                                     stdin=subprocess.PIPE, env=self.env)

    def write(self, s):
        self.proc.stdin.write(s.encode() if isinstance(s, str) else s)

    def finish(self):
        self.write("done\n")
        self.proc.stdin.close()
        if self.proc.wait() != 0:
            raise SystemExit("git fast-import failed")
