#!/usr/bin/env python3
"""setupsim browse over the event logs, in tmux: open the Event Logs form,
see the system event log listed, clear it with its question (key 211), see
the empty-log line at once, save and exit, and find the log still empty,
its question greyed, on the next boot.

Usage: browse_logs_tmux_test.py PATH/TO/setupsim
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browse_tmux_test import Failure, Tmux, move_to  # noqa: E402

EMPTY_LINE = "No entries in this log."


def section(shown, title):
    """The lines of `show main` from a log's subtitle to the next blank line."""
    lines = shown.split("\n")
    for i, line in enumerate(lines):
        if line.strip() == title:
            end = next((j for j in range(i + 1, len(lines)) if not lines[j].strip()), len(lines))
            return [l.strip() for l in lines[i + 1:end]]
    raise Failure(f"no {title} in:\n{shown}")


def clear_a_log(program, work, tmux):
    state = os.path.join(work, "state")
    # The first boot creates "Setup"; the browse is the second, on which
    # the logs' has-entries bytes are stored.
    subprocess.run([program, "export", "--json", "--state", state], check=True, capture_output=True)

    command = f"TERM=screen {program} browse --state {state}; echo SETUPSIM-EXIT=$?"
    tmux.run("new-session", "-d", "-s", "browse", "-x", "120", "-y", "40", command)
    tmux.run("set-option", "-t", "browse", "remain-on-exit", "on")
    tmux.wait_for(lambda s: "Setup Utility" in s and "F10 Save and Exit" in s, "the setup screen")

    move_to(tmux, lambda l: re.match(r"\s*> Event Logs(\s+[v^])?\s*$", l), "the Event Logs link")
    tmux.keys("Enter")
    tmux.wait_for(lambda s: s.split("\n")[2].strip().startswith("Event Logs")
                  and "System firmware updated" in s, "the system event log listed")

    prompt = "Clear System Event Log"
    move_to(tmux, lambda l: l.lstrip().startswith(prompt), "the clear question")
    tmux.keys("Enter")
    tmux.wait_for(lambda s: s.count(prompt) >= 2, "the list of options")
    tmux.keys("Down", "Enter")  # "Clear", the second option
    screen = tmux.wait_for(lambda s: "Log cleared." in s, "the clear's message")
    screen = tmux.wait_for(lambda s: EMPTY_LINE in s and "System firmware updated" not in s,
                           "the empty-log line in place of the entries")
    if "AC adapter connected" not in screen:
        raise Failure("the power event log went too:\n" + screen)

    tmux.keys("F10")
    tmux.wait_for(lambda s: "Save configuration changes and exit?" in s, "the save confirmation")
    tmux.keys("y")
    screen = tmux.wait_for(lambda s: "SETUPSIM-EXIT=" in s, "setupsim to exit", history=True)
    if "SETUPSIM-EXIT=0" not in screen:
        raise Failure("setupsim did not exit cleanly:\n" + screen)

    # The next boot: the provider kept the clear.
    shown = subprocess.run([program, "show", "main", "--state", state], check=True,
                           capture_output=True, text=True).stdout
    system = section(shown, "System Event Log")
    if system[0] != EMPTY_LINE or len(system) != 2 or not re.match(
            re.escape(prompt) + r"\s+\[Keep\]\s+\(greyed\)$", system[1]):
        raise Failure(f"the next boot's system event log: {system}")
    if len(section(shown, "Power Event Log")) != 5:
        raise Failure("the next boot's power event log lost entries:\n" + shown)
    print("system event log listed, cleared with its key and empty on the next boot")
    print("1 passed, 0 failed")
    return 0


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        raise Failure("tmux is not installed (tools/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="setupsim-browse-logs-")
    tmux = Tmux(f"setupsim-logs-test-{os.getpid()}")
    try:
        return clear_a_log(program, work, tmux)
    except Failure as e:
        print(f"FAILED: {e}")
        print("0 passed, 1 failed")
        return 1
    finally:
        tmux.run("kill-server", check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
