"""What an edition's server and PHP may reach: they listen only on the
loopback, and they serve, include, load, run and write only files of the
medium and of the run's data directory (${LORVANE_DATA}), never what another
server answers (no proxying, the loopback's included); what the launcher
itself decides stays the medium's. The Apache fragment (and any file it
includes), the server command's -c/-C directives, .htaccess files and [php]
settings are all held to the same rule (medium/README.md)."""

import glob
import ipaddress
import os
import re

import apache_conf

DATA = "${LORVANE_DATA}"
# The placeholder the launcher replaces with the medium's root in php.ini.
MEDIUM = "E:\\portable_apache\\"
TEMP = "%TEMP%"

# Where each kind of directive names a file: the word's index (None: every
# word). The kind decides what may be named: "serve" and "log" may name the
# data directory, "include" and "load" only the medium (what lies in the data
# directory is written while the medium runs, so no check can read it).
PATH_WORDS = {
    "documentroot": ("serve", [0]), "alias": ("serve", [1]), "aliasmatch": ("serve", [1]),
    "scriptalias": ("serve", [1]), "scriptaliasmatch": ("serve", [1]),
    "include": ("include", [0]), "includeoptional": ("include", [0]),
    "loadfile": ("load", None),
    "customlog": ("log", [0]), "transferlog": ("log", [0]), "globallog": ("log", [0]),
    "forensiclog": ("log", [0]), "scriptlog": ("log", [0]), "cookielog": ("log", [0]),
    "rewritelog": ("log", [0]), "coredumpdirectory": ("log", [0]), "scoreboardfile": ("log", [0]),
    "davlockdb": ("log", [0]), "cacheroot": ("log", [0]), "scriptsock": ("log", [0]),
}
# The launcher's own: it starts the server with these on its command line and
# relies on what they say.
OWN = {"errorlog", "pidfile", "serverroot", "defaultruntimedir", "phpinidir", "user", "group", "chrootdir",
       "mutex"}
# Words that give a directory's content to the browser.
GRANTS = {"require", "allow", "satisfy"}
# Directives that change the environment PHP reads LORVANE_DATA from.
ENV_SETTERS = {"setenv": 0, "unsetenv": 0, "passenv": 0, "setenvif": 2, "setenvifnocase": 2,
               "setenvifexpr": 1, "browsermatch": 1, "browsermatchnocase": 1}
PHP_DIRECTIVES = {"php_value", "php_admin_value", "php_flag", "php_admin_flag"}
# Directives that have the server fetch what it answers from another server
# (mod_proxy): whatever their target, that is nothing of the medium's.
PROXY_TARGETS = {"proxypass", "proxypassmatch", "balancermember"}
PROXY_ALWAYS = {"proxyremote", "proxyremotematch"}

# php.ini settings that name files PHP reads, runs, loads or writes; lists
# are separated by ":".
PHP_PATHS = {"auto_prepend_file", "auto_append_file", "doc_root", "user_dir", "browscap", "mail.log",
             "opcache.preload", "opcache.blacklist_filename", "opcache.file_cache", "opcache.error_log",
             "opcache.lockfile_path", "soap.wsdl_cache_dir", "sqlite3.extension_dir", "ffi.preload",
             "phar.cache_list"}
PHP_LISTS = {"include_path", "open_basedir"}
PHP_COMMANDS = {"sendmail_path"}


def where(path, temp=False):
    """"medium", "data", "scratch" (%TEMP%, only on the launcher's command
    line) or "outside": a relative path is the medium's (the server's root
    and working directory), as is the php.ini placeholder."""
    p = path.strip()
    for prefix, place in ((DATA, "data"), (MEDIUM, "medium")) + (((TEMP, "scratch"),) if temp else ()):
        if p.startswith(prefix):
            rest = p[len(prefix):].replace("\\", "/")
            return place if _stays(rest) else "outside"
    if p.startswith("/") or p.startswith("~") or re.match(r"^[A-Za-z]+:", p) or "${" in p or "%" in p and temp:
        return "outside"
    return "medium" if _stays(p.replace("\\", "/")) else "outside"


def _stays(rest):
    depth = 0
    for part in rest.split("/"):
        if part == "..":
            depth -= 1
            if depth < 0:
                return False
        elif part not in ("", "."):
            depth += 1
    return True


def loopback(address):
    """Listen's first word names an address on the loopback only."""
    a = address
    if a.startswith("["):
        host = a[1:a.find("]")] if "]" in a else ""
    elif a.count(":") == 1:
        host = a.split(":")[0]
    elif a.count(":") > 1:
        host = a
    else:
        return False  # a port alone: every address of the machine
    if host.lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def php_problem(name, value):
    """Why a php.ini setting reaches beyond the medium and the data
    directory, or None."""
    key = name.lower()
    v = value.strip()
    if len(v) >= 2 and v[0] == v[-1] == '"':
        v = v[1:-1]
    if key in PHP_PATHS:
        parts = [v]
    elif key in PHP_LISTS:
        # PHP splits the list once the launcher has put the medium's path in
        # place of the placeholder, whose drive letter's colon is no break.
        parts = [p.replace("\0", MEDIUM) for p in v.replace(MEDIUM, "\0").split(":") if p]
    elif key in PHP_COMMANDS:
        parts = v.split()[:1]
    else:
        return None
    for part in parts:
        if where(part) == "outside":
            return (f"Die PHP-Einstellung {name} nennt {part}, das weder auf dem Medium noch in {DATA} liegt: "
                    "PHP liest, schreibt und startet nur Dateien des Mediums und des Datenordners.")
    return None


def _say(place):
    return {"outside": "außerhalb des Mediums", "data": f"in {DATA}", "scratch": "im Arbeitsverzeichnis",
            "medium": "auf dem Medium"}[place]


class Checker:
    """Holds a configuration (fragment, included files, -c/-C words,
    .htaccess) to the rule; error(file, line, text) gets each breach.
    `open_included(path)` gives [(name, text)] for a medium path an Include
    names, the files the check can read there."""

    def __init__(self, error, php_own, open_included=None, temp=False, htaccess=False):
        self.error = error
        # A .htaccess speaks for its own folder below htdocs/.
        self.htaccess = htaccess
        self.php_own = php_own
        self.open_included = open_included or (lambda path: [])
        self.temp = temp
        self.reader = apache_conf.Reader(keep={"LORVANE_DATA"})
        self.depth = 0

    def text(self, name, text):
        bad = re.search(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", text)
        if bad:
            line = text[: bad.start()].count("\n") + 1
            self.error(name, line, f"enthält das Steuerzeichen U+{ord(bad.group(0)):04X}; "
                       "Apache läse es anders, als es aussieht. Bitte entfernen.")
            return
        unknown = lambda no, var: self.error(
            name, no, f"${{{var}}} ist keine Variable, die die Prüfung kennt: Apache setzte dafür eine Umgebungsvariable "
            f"des Rechners ein. Erlaubt sind {DATA} und mit Define festgelegte.")
        for d in self.reader.read(text, unknown):
            self.directive(name, d)

    def directive(self, name, d):
        say = lambda text: self.error(name, d.line, f"{d.spelled}: {text}")
        if d.name == "listen":
            if d.args and not loopback(d.args[0]):
                say(f"{d.args[0]} wäre aus dem Netz erreichbar; der Server darf nur auf 127.0.0.1, [::1] "
                    "oder localhost hören.")
        elif d.name == "loadmodule":
            self.error(name, d.line, f"{d.spelled} gehört nicht hierher: Module kommen nur auf das Medium, wenn sie in edition.ini unter [apache] "
                "als modules = NAME stehen.")
        elif d.name in OWN and not (self.temp and d.args and all(where(a, True) == "scratch" for a in d.args)):
            self.error(name, d.line, f"{d.spelled} legt das Medium selbst fest: der Server darf nichts auf das (schreibgeschützte) Medium "
                "schreiben, und seine Dateien liegen im Arbeitsverzeichnis des Startprogramms.")
        elif d.name in ("<macro", "use"):
            say("Makros setzt Apache erst beim Start zusammen; die Prüfung kann nicht sehen, was sie bewirken. "
                "Bitte die Befehle ausgeschrieben angeben.")
        elif d.name == "userdir":
            if not d.args or d.args[0].lower() != "disabled":
                say("gäbe die Ordner der Benutzer dieses Rechners heraus.")
        elif d.name == "rewritemap":
            source = d.args[1] if len(d.args) > 1 else ""
            kind, _, path = source.partition(":")
            if kind.lower() in ("prg", "txt", "rnd", "dbm") and where(path, self.temp) not in ("medium",):
                say(f"{path} liegt {_say(where(path, self.temp))}: der Server liest und startet nur Dateien des Mediums.")
        elif d.name in ("customlog", "transferlog", "globallog", "forensiclog", "scriptlog") and d.args \
                and (d.args[0].startswith("|") or d.args[0].lower().startswith("syslog")):
            say("ein Protokoll an ein Programm oder an syslog verließe das Medium und das Arbeitsverzeichnis.")
        elif d.name in PATH_WORDS:
            self._paths(name, d, say)
        elif d.name in PHP_DIRECTIVES:
            self._php(d, say)
        elif d.name in ENV_SETTERS or d.name == "rewriterule":
            self._environment(d, say)
        if d.name in GRANTS and not self.htaccess:
            self._grant(d, say)
        self._proxy(d, say)

    def _proxy(self, d, say):
        target = None
        if d.name in PROXY_TARGETS:
            # "ProxyPass /path !" exempts a path: no target.
            target = next((a for a in d.args if "://" in a or a.lower().startswith("unix:")), None)
        elif d.name in PROXY_ALWAYS:
            target = d.args[-1] if d.args else d.spelled
        elif d.name == "proxyrequests":
            target = "jedem, den der Browser nennt" if d.args and d.args[0].lower() == "on" else None
        elif d.name in ("sethandler", "addhandler"):
            target = next((a for a in d.args[:1] if a.lower().startswith("proxy:")), None)
        elif d.name == "rewriterule" and len(d.args) > 2:
            flags = [f.strip().split("=", 1)[0].lower() for f in d.args[2].strip("[]").split(",")]
            if "p" in flags or "proxy" in flags:
                target = d.args[1]
        if target is not None:
            say(f"holte, was der Server ausliefert, von einem anderen Server ({target}): er gibt nur Dateien "
                f"des Mediums und aus {DATA} heraus und arbeitet nicht als Proxy (ProxyPass, RewriteRule [P], "
                "SetHandler proxy:, ProxyRequests On).")

    def _paths(self, name, d, say):
        kind, index = PATH_WORDS[d.name]
        allowed = {"serve": ("medium", "data"), "log": ("data",), "include": ("medium",), "load": ("medium",)}[kind]
        if self.temp:
            allowed += ("scratch",)
        for i, word in enumerate(d.args):
            if index is not None and i not in index:
                continue
            place = where(word, self.temp)
            if place in allowed:
                if kind == "include" and place == "medium":
                    self._include(word, say)
                continue
            if kind == "log":
                say(f"{word} liegt {_say(place)}; Protokolle und andere Dateien, die der Server schreibt, "
                    f"gehören nach {DATA} (das Medium ist schreibgeschützt).")
            elif kind == "serve":
                say(f"{word} liegt {_say(place)}; der Server gibt nur Dateien des Mediums und aus {DATA} heraus.")
            else:
                what = "liest" if kind == "include" else "lädt"
                say(f"{word} liegt {_say(place)}; der Server {what} nur Dateien des Mediums"
                    + (f" ({DATA} entsteht erst beim Lauf und lässt sich nicht prüfen)." if place == "data" else "."))

    def _include(self, path, say):
        if self.depth > 8:
            say("bindet zu tief verschachtelt ein.")
            return
        self.depth += 1
        for name, text in self.open_included(path):
            self.text(name, text)
        self.depth -= 1

    def _php(self, d, say):
        if not d.args:
            return
        key = d.args[0]
        if key.lower() in self.php_own or "extension" in key.lower():
            say(f"die PHP-Einstellung {key} legt das Medium selbst fest und kann hier nicht gesetzt werden.")
            return
        why = php_problem(key, " ".join(d.args[1:]))
        if why:
            say(why)

    def _environment(self, d, say):
        if d.name == "rewriterule":
            flags = d.args[2] if len(d.args) > 2 else ""
            names = [f.split("=", 1)[1] for f in flags.strip("[]").split(",") if f.lower().startswith(("e=", "env="))]
        else:
            names = d.args[ENV_SETTERS[d.name]:]
        for n in names:
            if n.lstrip("!").split("=", 1)[0].split(":", 1)[0] == "LORVANE_DATA":
                say("LORVANE_DATA setzt das Startprogramm: es nennt den Ordner, in den die Anwendung schreiben darf.")
                return

    def _grant(self, d, say):
        if d.name == "require" and [a.lower() for a in d.args[:2]] == ["all", "denied"]:
            return
        if d.name == "satisfy" and [a.lower() for a in d.args] != ["any"]:
            return
        dirs = [(n, alts) for n, alts in d.sections if n in ("<directory", "<directorymatch")]
        for n, alts in dirs:
            if n == "<directory" and all(a and a[0] != "~" and where(a[0], self.temp) in ("medium", "data")
                                          for a in alts):
                return
        say(f"gibt Dateien nur innerhalb von <Directory ORDNER> frei, und nur Ordner des Mediums oder aus {DATA}; "
            "hier gälte es für Dateien außerhalb.")


def included_files(pattern, roots):
    """The files an Include of `pattern` (relative to the medium) reads,
    found in the edition's own folders: roots maps a medium folder (htdocs,
    data) to where the check has it. [(shown name, text)]"""
    p = pattern.replace("\\", "/")
    if p.startswith(MEDIUM.replace("\\", "/")):
        p = p[len(MEDIUM):]
    p = os.path.normpath(p)
    top, _, rest = p.partition("/")
    if top not in roots:
        return []
    base = roots[top]
    found = sorted(glob.glob(os.path.join(base, rest))) if rest else [base]
    out = []
    for f in found:
        files = [os.path.join(r, n) for r, _, ns in os.walk(f) for n in sorted(ns)] if os.path.isdir(f) else [f]
        for g in files:
            try:
                out.append((os.path.join(top, os.path.relpath(g, base)), open(g, encoding="utf-8", errors="replace").read()))
            except OSError:
                pass
    return out
