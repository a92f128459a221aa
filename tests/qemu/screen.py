"""The firmware's console as a person sees it, rebuilt from its serial output.

The firmware's terminal writes the same screens to the serial port as text
with cursor-positioning and colour sequences (ANSI/VT100). Screen keeps a
character grid with each cell's colours, so that a test can read a screen
row by row, find a text and tell which menu entry is highlighted.
"""

import re
import threading

ROWS, COLUMNS = 60, 200  # larger than any console mode the firmware picks

_SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])|\x1b[()][0-9A-Za-z]|\x1b.", re.S)
_INCOMPLETE = re.compile(rb"\x1b(\[[0-9;?]*)?", re.S)


class Screen:
    def __init__(self):
        self._lock = threading.Condition()
        self._cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self._colours = [[0] * COLUMNS for _ in range(ROWS)]
        self._row = self._column = 0
        self._colour = 0  # foreground + 16 * background, as the SGR sequences set them
        self._pending = b""
        self.version = 0  # counts the chunks written, for waiting on changes
        self.closed = False

    # --- writing -----------------------------------------------------------

    def feed(self, data):
        with self._lock:
            data = self._pending + data
            self._pending = b""
            at = 0
            while at < len(data):
                byte = data[at]
                if byte == 0x1B:
                    match = _SEQUENCE.match(data, at)
                    if (match is None or match.group(2) is None) and _INCOMPLETE.fullmatch(data, at):
                        self._pending = data[at:]  # a sequence cut by the chunk's end
                        break
                    if match is None:
                        at += 1
                        continue
                    if match.group(2) is not None:
                        self._control(match.group(1).decode(), match.group(2).decode())
                    at = match.end()
                    continue
                self._put(byte)
                at += 1
            self.version += 1
            self._lock.notify_all()

    def close(self):
        with self._lock:
            self.closed = True
            self._lock.notify_all()

    def _put(self, byte):
        if byte == 0x0D:
            self._column = 0
        elif byte == 0x0A:
            if self._row == ROWS - 1:  # scrolls
                self._cells = self._cells[1:] + [[" "] * COLUMNS]
                self._colours = self._colours[1:] + [[0] * COLUMNS]
            else:
                self._row += 1
        elif byte == 0x08:
            self._column = max(self._column - 1, 0)
        elif byte >= 0x20:
            if self._column < COLUMNS:
                self._cells[self._row][self._column] = chr(byte) if byte < 0x7F else " "
                self._colours[self._row][self._column] = self._colour
            self._column += 1

    def _control(self, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []

        def number(i, default):
            return numbers[i] if len(numbers) > i and numbers[i] else default

        if final in "Hf":
            self._row = min(number(0, 1) - 1, ROWS - 1)
            self._column = min(number(1, 1) - 1, COLUMNS - 1)
        elif final == "A":
            self._row = max(self._row - number(0, 1), 0)
        elif final == "B":
            self._row = min(self._row + number(0, 1), ROWS - 1)
        elif final == "C":
            self._column = min(self._column + number(0, 1), COLUMNS - 1)
        elif final == "D":
            self._column = max(self._column - number(0, 1), 0)
        elif final == "J":
            for r in range(ROWS):
                self._cells[r] = [" "] * COLUMNS
                self._colours[r] = [0] * COLUMNS
        elif final == "K":
            for c in range(self._column, COLUMNS):
                self._cells[self._row][c] = " "
        elif final == "m":
            for n in numbers or [0]:
                if n == 0:
                    self._colour = 0
                elif 30 <= n <= 37:
                    self._colour = (self._colour & ~0xF) | (n - 30 + 1)
                elif 40 <= n <= 47:
                    self._colour = (self._colour & 0xF) | (n - 40 + 1) << 4
                elif n == 1:
                    self._colour |= 0x100

    # --- reading -----------------------------------------------------------

    def rows(self):
        with self._lock:
            return ["".join(r).rstrip() for r in self._cells]

    def text(self):
        rows = self.rows()
        while rows and not rows[-1]:
            rows.pop()
        return "\n".join(rows)

    def find(self, text, before=COLUMNS):
        """(row, column) of the first place the text is shown (starting left of column `before`), or None."""
        for r, line in enumerate(self.rows()):
            c = line.find(text)
            if 0 <= c < before:
                return r, c
        return None

    def colour_at(self, row, column):
        with self._lock:
            return self._colours[row][column]

    def row_colours(self, row):
        with self._lock:
            return list(self._colours[row])

    def wait(self, predicate, timeout, clock):
        """Waits until predicate(self) is true (checked after every change)."""
        deadline = clock() + timeout
        while True:
            if predicate(self):
                return True
            with self._lock:
                if self.closed:
                    return predicate(self)
                left = deadline - clock()
                if left <= 0:
                    return False
                version = self.version
                self._lock.wait_for(lambda: self.version != version or self.closed, timeout=min(left, 1.0))
