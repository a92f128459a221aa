#!/usr/bin/env python3
"""setupsim browse as a user drives it, in tmux: move to the second page,
change a choice there, save with F10 and confirm, then check on the next
boot that the stored "Setup" record and the page show the new value.
Then, in a second session, the password exchange on the main page's
Security form: set the supervisor password (new, confirm), check it, change
it (current, new, confirm), a confirmation that differs, a wrong check and
an exchange cancelled with Esc; the typed text is never shown, and the
password never reaches the stored "Setup" record or the export.

Usage: browse_tmux_test.py PATH/TO/setupsim

The cursor is found by its colours (capture-pane -e): in the body of the
screen only the selected line has a blue background. Every wait polls the
screen for what it expects, with a deadline, so the test does not depend on
timing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE = 20.0  # seconds to wait for an expected screen
SGR = re.compile(r"\x1b\[([0-9;]*)m")
ANY_ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][0-9A-Za-z]")


class Failure(Exception):
    pass


class Tmux:
    def __init__(self, socket):
        self.socket = socket

    def run(self, *args, check=True):
        # A private server: neither the user's tmux nor its configuration.
        env = {k: v for k, v in os.environ.items() if k != "TMUX"}
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True, env=env)

    def screen(self, escapes=False, history=False):
        args = ["capture-pane", "-p", "-t", "browse"]
        if escapes:
            args.insert(1, "-e")
        if history:  # what scrolled off the screen too
            args += ["-S", "-"]
        return self.run(*args).stdout

    def keys(self, *keys):
        self.run("send-keys", "-t", "browse", *keys)

    def wait_for(self, predicate, what, history=False):
        end = time.monotonic() + DEADLINE
        while True:
            text = self.screen(history=history)
            if predicate(text):
                return text
            if time.monotonic() > end:
                raise Failure(f"timed out waiting for {what}; the screen:\n{text}")
            time.sleep(0.05)


def cursor_line(tmux):
    """The text of the selected line of the form, or None."""
    rows = tmux.screen(escapes=True).split("\n")
    for row in rows[2:-4]:
        if any("44" in m.group(1).split(";") for m in SGR.finditer(row)):
            plain = ANY_ESCAPE.sub("", row)
            return plain.split("\u2502")[0].split("|")[0].rstrip()
    return None


CHOICE = re.compile(r"^\s*(\S.*?)\s+\[(.*)\]\s*$")


def is_choice(line):
    m = CHOICE.match(line or "")
    return bool(m) and m.group(2).strip() not in ("", "X", "Enter") and not m.group(2).isdigit()


def wait_cursor(tmux, predicate, what):
    end = time.monotonic() + DEADLINE
    while True:
        line = cursor_line(tmux)
        if line is not None and predicate(line):
            return line
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}; cursor line {line!r}; the screen:\n{tmux.screen()}")
        time.sleep(0.05)


def setup_data(program, state):
    out = subprocess.run([program, "export", "--json", "--state", state], check=True,
                         capture_output=True, text=True).stdout
    for v in json.loads(out)["variables"]:
        if v["name"] == "Setup":
            return v["data"]
    raise Failure("no Setup variable in the export")


def move_to(tmux, predicate, what):
    """Moves the cursor down, then up, until its line satisfies predicate."""
    line = wait_cursor(tmux, lambda l: True, "a selected line")
    for key in ("Down", "Up"):
        for _ in range(80):
            if predicate(line):
                return line
            tmux.keys(key)
            previous, end = line, time.monotonic() + 1.5
            while line == previous and time.monotonic() < end:
                time.sleep(0.05)
                line = cursor_line(tmux) or previous
            if line == previous:
                break  # the end of the form this way
    raise Failure(f"no line for {what}; the screen:\n{tmux.screen()}")


def popup_title(screen):
    m = re.search(r"\u2500 ([A-Z][A-Za-z ]+?) \u2500", screen)
    return m.group(1) if m else None


def exchange(tmux, texts, expect_titles, message, secrets):
    """Enter on the selected password entry, then one text per prompt."""
    tmux.keys("Enter")
    for text, title in zip(texts, expect_titles):
        screen = tmux.wait_for(lambda s: popup_title(s) == title, f"the prompt {title!r}")
        tmux.keys("-l", text)
        screen = tmux.wait_for(lambda s: "*" * len(text) in s, "the masked text")
        for secret in secrets:
            if secret in screen:
                raise Failure(f"the typed password is shown:\n{screen}")
        tmux.keys("Enter")
    tmux.wait_for(lambda s: message in s, f"the message {message!r}")


def export(program, state):
    return json.loads(subprocess.run([program, "export", "--json", "--state", state], check=True,
                                     capture_output=True, text=True).stdout)


def password_exchange(program, state, tmux):
    first, second = "Sup3r-secret", "n3w-Secret-2"
    command = f"TERM=screen {program} browse --state {state}; echo SETUPSIM-EXIT=$?"
    tmux.run("new-session", "-d", "-s", "browse", "-x", "120", "-y", "40", command)
    tmux.run("set-option", "-t", "browse", "remain-on-exit", "on")
    tmux.wait_for(lambda s: "Setup Utility" in s and "F10 Save and Exit" in s, "the setup screen")
    move_to(tmux, lambda l: l.strip().startswith("> Security"), "the Security link")
    tmux.keys("Enter")
    tmux.wait_for(lambda s: s.split("\n")[2].strip().startswith("Security"), "the Security form")

    # No password yet: new and confirm.
    move_to(tmux, lambda l: l.strip().startswith("Enter New Password"), "the supervisor's new password")
    exchange(tmux, [first, first], ["Enter New Password", "Confirm New Password"], "Password changed.", [first])
    tmux.wait_for(lambda s: "Installed" in s and "Enter Current Password" in s, "the installed password")

    move_to(tmux, lambda l: l.strip().startswith("Check Supervisor Password"), "the check")
    exchange(tmux, [first], ["Check Supervisor Password"], "Password accepted.", [first])
    exchange(tmux, ["not-it"], ["Check Supervisor Password"], "Invalid password.", ["not-it"])

    # A change: Enter on the current entry asks for all three.
    move_to(tmux, lambda l: l.strip().startswith("Enter Current Password"), "the current password")
    exchange(tmux, [first, second, second], ["Enter Current Password", "Enter New Password", "Confirm New Password"],
             "Password changed.", [first, second])
    exchange(tmux, [second, "one", "two"], ["Enter Current Password", "Enter New Password", "Confirm New Password"],
             "The passwords do not match.", [second])
    move_to(tmux, lambda l: l.strip().startswith("Check Supervisor Password"), "the check")
    exchange(tmux, [second], ["Check Supervisor Password"], "Password accepted.", [second])

    # Esc at a prompt: nothing is sent.
    move_to(tmux, lambda l: l.strip().startswith("Enter Current Password"), "the current password")
    tmux.keys("Enter")
    tmux.wait_for(lambda s: popup_title(s) == "Enter Current Password", "the first prompt")
    tmux.keys("-l", "abandoned")
    tmux.keys("Escape")
    tmux.wait_for(lambda s: "Nothing was changed." in s, "the cancelled exchange")

    tmux.keys("F10")
    tmux.wait_for(lambda s: "Save configuration changes and exit?" in s, "the save confirmation")
    tmux.keys("y")
    screen = tmux.wait_for(lambda s: "SETUPSIM-EXIT=" in s, "setupsim to exit", history=True)
    if "SETUPSIM-EXIT=0" not in screen:
        raise Failure("setupsim did not exit cleanly:\n" + screen)

    doc = export(program, state)
    text = json.dumps(doc)
    for secret in (first, second, "abandoned"):
        for form in (secret, secret.encode().hex(), "".join(f"{b:02x}00" for b in secret.encode())):
            if form in text:
                raise Failure(f"the export holds {form!r}")
    setup = next(v["data"] for v in doc["variables"] if v["name"] == "Setup")
    if setup[2 * 1664:2 * 1728] != "00" * 64:
        raise Failure("bytes 1664 to 1727 of \"Setup\" changed: " + setup[2 * 1664:2 * 1728])
    if not any(v["name"] == "PasswordHashes" for v in doc["variables"]):
        raise Failure("the password service kept no hash")
    print("passwords: set, checked, changed, mismatched, cancelled; never shown or stored in the clear")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        raise Failure("tmux is not installed (tools/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="setupsim-browse-")
    state = os.path.join(work, "state")
    tmux = Tmux(f"setupsim-test-{os.getpid()}")
    try:
        before = setup_data(program, state)  # the first boot creates "Setup"

        command = f"TERM=screen {program} browse --state {state}; echo SETUPSIM-EXIT=$?"
        tmux.run("new-session", "-d", "-s", "browse", "-x", "120", "-y", "40", command)
        tmux.run("set-option", "-t", "browse", "remain-on-exit", "on")
        tmux.wait_for(lambda s: "Setup Utility" in s and "F10 Save and Exit" in s, "the setup screen")

        # The second page.
        tmux.keys("Right")
        tmux.wait_for(lambda s: s.split("\n")[2].strip().startswith("Advanced"), "the Advanced page")

        # Down to the first choice question.
        line = wait_cursor(tmux, lambda l: True, "a selected line")
        for _ in range(60):
            if is_choice(line):
                break
            tmux.keys("Down")
            previous = line
            line = wait_cursor(tmux, lambda l: l != previous, "the cursor to move")
        else:
            raise Failure("no choice question on the Advanced page")
        prompt, old_value = CHOICE.match(line).group(1), CHOICE.match(line).group(2)

        # Open the choice, take the next option (or the previous one when the
        # current is the last), confirm it.
        for step in ("Down", "Up"):
            tmux.keys("Enter")
            tmux.wait_for(lambda s: s.count(prompt) >= 2, "the list of options")
            tmux.keys(step, "Enter")
            tmux.wait_for(lambda s: s.count(prompt) == 1, "the list to close")
            line = wait_cursor(tmux, lambda l: l.lstrip().startswith(prompt), "the question")
            if CHOICE.match(line).group(2) != old_value:
                break
        new_value = CHOICE.match(line).group(2)
        if new_value == old_value:
            raise Failure(f"the choice {prompt!r} did not change from {old_value!r}")

        # F10 and confirm.
        tmux.keys("F10")
        tmux.wait_for(lambda s: "Save configuration changes and exit?" in s, "the save confirmation")
        tmux.keys("y")
        screen = tmux.wait_for(lambda s: "SETUPSIM-EXIT=" in s, "setupsim to exit", history=True)
        if "SETUPSIM-EXIT=0" not in screen or 'Saved "Setup"' not in screen:
            raise Failure("setupsim did not save and exit cleanly:\n" + screen)

        # The next boot: the stored record changed and the page shows it.
        after = setup_data(program, state)
        if after == before:
            raise Failure('"Setup" is unchanged after the save')
        shown = subprocess.run([program, "show", "advanced", "--state", state], check=True,
                               capture_output=True, text=True).stdout
        if not re.search(re.escape(prompt) + r"\s+\[" + re.escape(new_value) + r"\]", shown):
            raise Failure(f"the next boot does not show {prompt} [{new_value}]:\n{shown}")
        print(f"{prompt}: {old_value} -> {new_value}, saved and shown on the next boot")
        tmux.run("kill-session", "-t", "browse")
        password_exchange(program, state, tmux)
        print("2 passed, 0 failed")
        return 0
    except Failure as e:
        print(f"FAILED: {e}")
        print("0 passed, 1 failed")
        return 1
    finally:
        tmux.run("kill-server", check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
