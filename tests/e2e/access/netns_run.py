"""Runs a command inside a network namespace of its own in which the given
host names resolve to an address of the namespace's loopback interface.

    netns_run.py --host tolvi.app --host www.tolvi.app -- python3 -m unittest ...

The namespace has only its loopback interface, so nothing the command sends
can leave it. `ip netns exec` bind-mounts /etc/netns/<name>/hosts over
/etc/hosts for the command. The web engine refuses names that resolve to
127.0.0.0/8, so the names get an address of their own on the namespace's
loopback interface. The command learns it from TOLVI_E2E_ADDRESS.
Exits 77 (skipped) when namespaces cannot be made here.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import uuid

ADDRESS = "10.98.0.1"
SKIPPED = 77


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, timeout=30,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=540)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    command = opts.command[1:] if opts.command[:1] == ["--"] else opts.command
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("skipped: network namespaces need root and iproute2")
        return SKIPPED

    name = "tolvi-acc-%d-%s" % (os.getpid(), uuid.uuid4().hex[:6])
    etc = os.path.join("/etc/netns", name)
    if ip("netns", "add", name, check=False).returncode != 0:
        print("skipped: cannot create a network namespace")
        return SKIPPED
    try:
        os.makedirs(etc)
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n")
            if opts.host:
                f.write("%s %s\n" % (ADDRESS, " ".join(opts.host)))
        ip("-n", name, "link", "set", "lo", "up")
        ip("-n", name, "addr", "add", ADDRESS + "/32", "dev", "lo")
        env = dict(os.environ, TOLVI_E2E_ADDRESS=ADDRESS)
        child = subprocess.Popen(["ip", "netns", "exec", name, *command], env=env,
                                 start_new_session=True)
        try:
            return child.wait(timeout=opts.timeout)
        except subprocess.TimeoutExpired:
            print("timed out after %.0f s" % opts.timeout)
            os.killpg(child.pid, signal.SIGTERM)  # the command cleans up on SIGTERM
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait(timeout=30)
            return 1
    finally:
        ip("netns", "delete", name, check=False)
        shutil.rmtree(etc, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
