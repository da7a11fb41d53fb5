"""Reads an Apache 2.4 configuration file the way httpd does: a backslash
right before the line's end joins the next line to it (a comment too), the
whole line's ${NAME} is replaced before it is split, directive names are
matched without case, words are split at blanks outside "..." or '...', and
sections (<If ...>, <Directory ...>) nest. What httpd would read differently
from this reader is a way around the check, so it follows httpd's own code
(ap_cfg_getline, ap_resolve_env, ap_getword_conf), not a guess."""

import re
import sys

VARIABLE = re.compile(r"\$\{([^}]*)\}")
# Sections whose content httpd may or may not read: a Define inside one may
# or may not have happened.
CONDITIONAL = {"<if", "<elseif", "<else", "<ifmodule", "<ifdefine", "<ifdirective", "<iffile", "<ifsection",
               "<ifversion"}


class Directive:
    """One directive as httpd sees it: its name in lower case (sections as
    "<directory"), its words, the line it starts on, and the sections it
    stands in, outermost first, as (name, [words, ...]): a section whose
    head names a variable of several values has the words of each."""

    def __init__(self, name, spelled, args, line, sections):
        self.name = name
        self.spelled = spelled
        self.args = args
        self.line = line
        self.sections = sections

    def __repr__(self):
        return f"Directive({self.spelled!r}, {self.args!r}, line {self.line})"


def logical_lines(text):
    """(first line number, line) with continuations joined as httpd joins
    them: only a backslash that is the very last character before the line
    feed (or CR LF) continues, and it goes; the next line's blanks stay."""
    out = []
    physical = text.split("\n")
    # A final line without its line feed cannot continue.
    ended = [True] * (len(physical) - 1) + [False]
    no = 0
    while no < len(physical):
        start = no + 1
        line = physical[no]
        has_end = ended[no]
        while True:
            body = line[:-1] if has_end and line.endswith("\r") else line
            if has_end and body.endswith("\\") and no + 1 < len(physical):
                no += 1
                line = body[:-1] + physical[no]
                has_end = ended[no]
                continue
            line = body
            break
        out.append((start, line))
        no += 1
    return out


def words(text):
    """httpd's ap_getword_conf, over a whole line."""
    out = []
    i = 0
    n = len(text)
    while True:
        while i < n and text[i].isspace():
            i += 1
        if i >= n:
            return out
        quote = text[i] if text[i] in "\"'" else ""
        if quote:
            j = i + 1
            while j < n and text[j] != quote:
                j += 2 if text[j] == "\\" and j + 1 < n and text[j + 1] in (quote, "\\") else 1
            out.append(_unescape(text[i + 1:j], quote))
            i = j + 1
        else:
            j = i
            while j < n and not text[j].isspace():
                j += 1
            out.append(_unescape(text[i:j], ""))
            i = j


def _unescape(s, quote):
    res = []
    i = 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s) and (s[i + 1] == "\\" or (quote and s[i + 1] == quote)):
            i += 1
        res.append(s[i])
        i += 1
    return "".join(res)


class Reader:
    """Reads one or more files in order, as one configuration: what a file
    Defines holds for the next one too. Each Define'd variable has the
    values it may have when httpd reads the line (None: not defined, left
    as written); a Define inside a condition adds a value, it does not
    replace one. Variables in `keep` stay as written."""

    def __init__(self, keep=()):
        self.values = {}
        self.keep = set(keep)

    def read(self, text, on_variable=None):
        """The directives of one file, in order. A line that names a
        variable of more than one possible value comes once per value."""
        out = []
        stack = []
        for no, line in logical_lines(text):
            variants = self._variants(no, line, on_variable)
            for variant in variants:
                d = self._directive(no, variant, stack)
                if d is None:
                    continue
                out.append(d)
                self._track(d, stack, len(variants) > 1)
            # The variants of one section head are one section, which has
            # each of their words.
            if len(variants) > 1 and out and out[-1].name.startswith("<") and not out[-1].name.startswith("</"):
                heads = stack[len(stack) - len(variants):]
                del stack[len(stack) - len(variants):]
                stack.append((heads[0][0], [a for _, alts in heads for a in alts]))
        return out

    def _variants(self, no, line, on_variable):
        names = []
        for m in VARIABLE.finditer(line):
            name = m.group(1)
            if name in self.keep or name in names:
                continue
            if name not in self.values:
                if on_variable:
                    on_variable(no, name)
                continue
            names.append(name)
        variants = [line]
        for name in names:
            grown = []
            for v in variants:
                for value in sorted(self.values[name], key=lambda x: (x is None, x or "")):
                    grown.append(v if value is None else v.replace("${" + name + "}", value))
            variants = grown[:64]
        return variants

    @staticmethod
    def _directive(no, line, stack):
        s = line.strip()
        if not s or s.startswith("#"):
            return None
        if s.startswith("</"):
            name = s[2:].rstrip(">").strip().lower()
            return Directive("</" + name, s, [], no, list(stack))
        if s.startswith("<"):
            body = s[1:]
            if body.endswith(">"):
                body = body[:-1]
            w = words(body)
            if not w:
                return None
            return Directive("<" + w[0].lower(), "<" + w[0], w[1:], no, list(stack))
        w = words(s)
        if not w:
            return None
        return Directive(w[0].lower(), w[0], w[1:], no, list(stack))

    def _track(self, d, stack, several=False):
        if d.name.startswith("</"):
            if stack:
                stack.pop()
            return
        if d.name.startswith("<"):
            stack.append((d.name, [d.args]))
            return
        inside = several or any(name in CONDITIONAL for name, _ in stack)
        if d.name == "define" and len(d.args) >= 2:
            old = self.values.get(d.args[0], {None})
            self.values[d.args[0]] = (old | {d.args[1]}) if inside else {d.args[1]}
        elif d.name == "undefine" and d.args:
            if d.args[0] in self.values:
                if inside:
                    self.values[d.args[0]].add(None)
                else:
                    del self.values[d.args[0]]


def main(argv):
    """apache_conf.py FILE: the directives as read, one a line (name in
    lower case, then its words; tab-separated). apache_conf.py --words:
    each line of standard input read as one directive, the same way."""
    if len(argv) == 2 and argv[1] == "--words":
        found = [Reader._directive(0, line.rstrip("\n"), []) for line in sys.stdin]
    elif len(argv) == 2:
        found = Reader().read(open(argv[1], encoding="utf-8").read())
    else:
        print(main.__doc__, file=sys.stderr)
        return 2
    for d in found:
        if d is not None and not d.name.startswith("</"):
            print("\t".join([d.name] + d.args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
