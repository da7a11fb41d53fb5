#!/usr/bin/env python3
"""Reads an edition folder, says in German what is wrong with it, and turns
it into the inputs make-medium.sh builds a medium from.

  edition.py check DIR         every mistake, one line each; exit 1 if any
  edition.py prepare DIR OUT   check, then write OUT/lorvane_de.ts,
                               OUT/php.nin, OUT/httpd.conf, OUT/edition.conf,
                               OUT/logo.png and OUT/settings.sh
  edition.py new DIR           a new edition folder from the demo
  edition.py windows DIR OUT   check, then write OUT/php.nin for the Windows
                               medium: its template with the edition's PHP
                               settings (LV_PHP_WINDOWS_MODULES names the
                               file that lists the Windows PHP's extensions)

Environment: LORVANE_BUILD (build directory with lv-logo-check), PHP
(default php8.2), HTTPD (default /usr/sbin/apache2).
"""

import difflib
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYS_FILE = os.path.join(TOP, "scripts", "lib", "edition-keys.txt")
MEDIUM_TS = os.path.join(TOP, "medium", "lorvane_de.ts")
BUILTIN_TS = os.path.join(TOP, "text", "lorvane_de.ts")
PHP_NIN = os.path.join(TOP, "medium", "php.nin")
PHP_NIN_WINDOWS = os.path.join(TOP, "medium", "windows", "php.nin")
HTTPD_CONF = os.path.join(TOP, "medium", "httpd.conf")
DEMO_APP = os.path.join(TOP, "medium", "demo-app")
DEMO_LOGO = os.path.join(TOP, "images", "logo.png")
APACHE_MODULES = "/usr/lib/apache2/modules"
PLACEHOLDER = "E:\\portable_apache\\"

SETTINGS = "edition.ini"
LOGO = "logo.png"
FRAGMENT = "apache.conf"
# The size the launcher's pages show the logo in (the built-in one's).
LOGO_SIZE = (188, 144)
CACHE_ORDER = ["apache22", "php5", "htdocs", "data", "lib", "plugins"]
MEDIUM_PARTS = {"apache22", "php5", "htdocs", "data", "lib", "plugins", "logos", "browser", "translations"}
KNOWN_ENTRIES = {SETTINGS, LOGO, FRAGMENT, "htdocs", "build-data.sh", "windows"}
# What the medium itself must decide: where PHP finds its extensions and
# writes its files, and the session ids the launcher deletes at the end.
PHP_OWN = {"extension", "zend_extension", "extension_dir", "session.save_path", "session.save_handler",
           "session.sid_bits_per_character", "upload_tmp_dir", "sys_temp_dir", "error_log"}
# Directives that would write below the read-only medium or take the
# server's start away from the launcher's command line.
APACHE_OWN = {"customlog", "transferlog", "errorlog", "pidfile", "serverroot", "defaultruntimedir",
              "loadmodule", "phpinidir"}
QT_ARG = re.compile(r"%(\d{1,2})")


class Report:
    def __init__(self, folder):
        self.folder = folder
        self.errors = []
        self.notes = []

    def where(self, file, line):
        return f"{file}, Zeile {line}: " if line else f"{file}: "

    def error(self, file, line, text):
        self.errors.append((file, line, self.where(file, line) + text))

    def note(self, file, line, text):
        self.notes.append((file, line, self.where(file, line) + text))

    @staticmethod
    def _order(item):
        files = [SETTINGS, FRAGMENT, LOGO]
        file, line, _ = item
        return (files.index(file) if file in files else len(files), file, line)

    def emit(self):
        for _, _, e in sorted(self.errors, key=self._order):
            print(f"FEHLER: {e}")
        for _, _, n in sorted(self.notes, key=self._order):
            print(f"Hinweis: {n}")


def load_keys():
    keys = {}
    with open(KEYS_FILE, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, ctx, key = line.split("\t")
            keys[name] = (ctx, key)
    return keys


def read_ts(path):
    """The entries of a .ts file: {(context, source): translation}."""
    entries = {}
    root = ET.parse(path).getroot()
    for ctx in root.iter("context"):
        name = ctx.findtext("name")
        for msg in ctx.iter("message"):
            entries[(name, msg.findtext("source"))] = msg.findtext("translation") or ""
    return entries


def template_extensions(text):
    return re.findall(r"^\s*extension\s*=\s*\"?([A-Za-z0-9_]+)", text, re.M)


class Edition:
    """edition.ini as read: {(section, key): (value, line)}, in file order."""

    def __init__(self, folder, report):
        self.folder = folder
        self.report = report
        self.values = {}
        self.php = []  # (directive, value, line)
        self.exists = os.path.isfile(os.path.join(folder, SETTINGS))
        if self.exists:
            self._read()

    def _read(self):
        keys = load_keys()
        r = self.report
        path = os.path.join(self.folder, SETTINGS)
        try:
            with open(path, "rb") as f:
                raw = f.read()
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            line = raw[: e.start].count(b"\n") + 1
            r.error(SETTINGS, line, "Die Datei ist nicht in UTF-8 gespeichert. Bitte im Editor als UTF-8 speichern.")
            return
        section = None
        seen = {}
        for no, line in enumerate(text.splitlines(), 1):
            s = line.strip()
            if s.startswith("\ufeff"):
                s = s[1:].strip()
            if not s or s.startswith("#") or s.startswith(";"):
                continue
            m = re.fullmatch(r"\[\s*([^\]]*?)\s*\]", s)
            if m:
                section = m.group(1)
                if section not in ("edition", "texts", "php", "apache"):
                    hint = self._guess(section, ["edition", "texts", "php", "apache"])
                    r.error(SETTINGS, no, f"Unbekannter Abschnitt [{section}].{hint} Es gibt [edition], [texts], [php] und [apache].")
                    section = "?"
                continue
            if "=" not in s:
                r.error(SETTINGS, no, f"Die Zeile \"{s}\" ist keine Einstellung der Form Name = Wert (Kommentare beginnen mit #).")
                continue
            key, value = (p.strip() for p in s.split("=", 1))
            if section is None:
                r.error(SETTINGS, no, f"\"{key}\" steht vor dem ersten Abschnitt; Einstellungen gehören unter [edition], [texts], [php] oder [apache].")
                continue
            if section == "?":
                continue
            if section == "php" and key != "extensions":
                if not re.fullmatch(r"[A-Za-z0-9_.]+", key):
                    r.error(SETTINGS, no, f"\"{key}\" ist kein Name einer PHP-Einstellung.")
                    continue
                if key in PHP_OWN:
                    r.error(SETTINGS, no, f"Die PHP-Einstellung {key} legt das Medium selbst fest und kann hier nicht gesetzt werden"
                            + (" (Erweiterungen: extensions = NAME ...)." if "extension" in key and key != "extension_dir" else "."))
                    continue
                self.php.append((key, value, no))
                continue
            full = f"{section}.{key}"
            allowed = set(keys) | {"edition.cache_order", "php.extensions", "apache.modules"}
            if full not in allowed:
                names = [k.split(".", 1)[1] for k in allowed if k.startswith(section + ".")]
                r.error(SETTINGS, no, f"Unbekannte Einstellung \"{key}\" im Abschnitt [{section}].{self._guess(key, names)}")
                continue
            if full in seen:
                r.error(SETTINGS, no, f"\"{key}\" steht schon in Zeile {seen[full]}.")
                continue
            seen[full] = no
            if value == "":
                r.error(SETTINGS, no, f"\"{key}\" hat keinen Wert. Um die Vorgabe zu behalten, die Zeile mit # auskommentieren.")
                continue
            if section == "texts":
                value = value.replace("\\n", "\n")
            self.values[full] = (value, no)

    @staticmethod
    def _guess(word, names):
        close = difflib.get_close_matches(word, names, n=1, cutoff=0.6)
        return f" Gemeint ist wohl \"{close[0]}\"." if close else ""

    def get(self, full, default=None):
        v = self.values.get(full)
        return v[0] if v else default

    def line(self, full):
        v = self.values.get(full)
        return v[1] if v else 0

    def words(self, full):
        return [w for w in re.split(r"[\s,]+", self.get(full, "")) if w]


def php_binary():
    return os.environ.get("PHP", "php8.2")


def check_texts(ed, report):
    keys = load_keys()
    for full, (value, no) in ed.values.items():
        if full not in keys:
            continue
        ctx, key = keys[full]
        if full.startswith("texts."):
            # The launcher fills these in with arg(): the same markers, or a
            # text with a stray %1 or a lost path.
            want, got = sorted(QT_ARG.findall(key)), sorted(QT_ARG.findall(value))
            if want != got:
                w = ", ".join("%" + n for n in want) or "keine"
                g = ", ".join("%" + n for n in got) or "keine"
                report.error(SETTINGS, no, f"Der Text \"{full.split('.', 1)[1]}\" muss dieselben Platzhalter enthalten wie der eingebaute Text ({w}), hat aber {g}.")
        if "\n" in value and not full.startswith("texts."):
            report.error(SETTINGS, no, f"\"{full.split('.', 1)[1]}\" muss in einer Zeile stehen.")
    name = ed.get("edition.scratch_name")
    if name is not None and (not re.fullmatch(r"[A-Za-z0-9._-]+", name) or set(name) == {"."}):
        report.error(SETTINGS, ed.line("edition.scratch_name"),
                     f"Der Name des Arbeitsverzeichnisses \"{name}\" darf nur Buchstaben, Ziffern, Punkt, Binde- und Unterstrich enthalten (ein Ordnername in TEMP, kein Pfad).")
    for full in ("edition.cache_list",):
        v = ed.get(full)
        if v is not None and not relative_path_ok(v):
            report.error(SETTINGS, ed.line(full), f"Der Pfad \"{v}\" muss relativ zum Medium sein (ohne führendes / und ohne ..).")
    for part in ed.words("edition.cache_order"):
        if not relative_path_ok(part) or part.split("/")[0] not in MEDIUM_PARTS:
            report.error(SETTINGS, ed.line("edition.cache_order"),
                         f"\"{part}\" ist kein Ordner des Mediums; möglich sind {', '.join(sorted(MEDIUM_PARTS))} und Ordner darin.")


def relative_path_ok(p):
    return bool(p) and not p.startswith("/") and "\\" not in p and ".." not in p.split("/")


def check_folder(folder, report):
    for entry in sorted(os.listdir(folder)):
        if entry.startswith(".") or entry.lower().startswith("readme") or entry in KNOWN_ENTRIES:
            continue
        # Anything else may be the application's own (build-data.sh's
        # helpers); a near miss of a known name is a typo that would quietly
        # give the demo's part.
        close = difflib.get_close_matches(entry.lower(), sorted(KNOWN_ENTRIES), n=1, cutoff=0.75)
        if close and not os.path.exists(os.path.join(folder, close[0])):
            report.note(entry, 0, f"wird nicht verwendet. Gemeint ist wohl \"{close[0]}\".")
    htdocs = os.path.join(folder, "htdocs")
    if os.path.exists(os.path.join(folder, "build-data.sh")) and not os.path.isdir(htdocs):
        report.error("build-data.sh", 0, "Ohne eigenen Ordner htdocs/ wird die Demo-Anwendung gebaut; build-data.sh gehört zu einer eigenen Anwendung in htdocs/.")
    if os.path.exists(htdocs) and not os.path.isdir(htdocs):
        report.error("htdocs", 0, "muss ein Ordner sein (die Web-Anwendung).")
    elif os.path.isdir(htdocs) and not any(os.path.isfile(os.path.join(htdocs, i)) for i in ("index.php", "index.html")):
        report.note("htdocs", 0, "enthält weder index.php noch index.html: die Startseite http://127.0.0.1:8081/ hätte keinen Inhalt.")
    windows = os.path.join(folder, "windows")
    if os.path.exists(windows) and not os.path.isdir(windows):
        report.error("windows", 0, "muss ein Ordner sein (Dateien für das Windows-Archiv).")
    elif os.path.isdir(windows):
        for exe in ("lorvane.exe", "lorvane-console.exe"):
            if os.path.exists(os.path.join(windows, exe)):
                report.error(f"windows/{exe}", 0, "ersetzte das Startprogramm des Archivs; das kommt aus dem Build, nicht aus der Ausgabe.")
        readme = os.path.join(windows, "LIESMICH.txt")
        if os.path.isfile(readme):
            try:
                open(readme, encoding="utf-8").read()
            except UnicodeDecodeError as e:
                report.error("windows/LIESMICH.txt", 0, f"ist nicht in UTF-8 gespeichert ({e.reason} bei Byte {e.start}).")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def logo_check_tool():
    build = os.environ.get("LORVANE_BUILD", os.path.join(TOP, "build"))
    tool = os.path.join(build, "lv-logo-check")
    return tool if os.access(tool, os.X_OK) else None


def check_logo(folder, report):
    path = os.path.join(folder, LOGO)
    if not os.path.exists(path):
        return None
    if not os.path.isfile(path):
        report.error(LOGO, 0, "ist keine Datei.")
        return None
    size = png_size(path)
    if size is None:
        kind = describe_image(path)
        report.error(LOGO, 0, f"ist kein PNG-Bild{kind}. Bitte das Logo als PNG speichern ({LOGO_SIZE[0]} × {LOGO_SIZE[1]} Pixel).")
        return None
    tool = logo_check_tool()
    if tool:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        if subprocess.run([tool, path], env=env, capture_output=True).returncode != 0:
            report.error(LOGO, 0, "ist beschädigt: Qt kann das PNG-Bild nicht laden.")
            return None
    if tuple(size) != LOGO_SIZE:
        report.note(LOGO, 0, f"ist {size[0]} × {size[1]} Pixel groß; die Seiten zeigen das Logo in {LOGO_SIZE[0]} × {LOGO_SIZE[1]} Pixeln. "
                    "Es wird für das Medium auf diese Größe gebracht (Seitenverhältnis bleibt, Rand durchsichtig).")
    return size


def describe_image(path):
    with open(path, "rb") as f:
        head = f.read(12)
    for magic, name in ((b"\xff\xd8\xff", "JPEG"), (b"GIF8", "GIF"), (b"BM", "BMP"), (b"RIFF", "WebP"), (b"<svg", "SVG"), (b"<?xml", "SVG/XML")):
        if head.startswith(magic):
            return f" (sondern {name})"
    return ""


class Php:
    def __init__(self, report):
        self.report = report
        self.binary = shutil.which(php_binary())
        self.ext_dir = None
        self.builtin = set()
        if not self.binary:
            return
        out = subprocess.run([self.binary, "-n", "-r", "echo PHP_EXTENSION_DIR, \"\\n\", implode(\"\\n\", array_map(\"strtolower\", get_loaded_extensions()));"],
                             capture_output=True, text=True)
        lines = out.stdout.splitlines()
        if out.returncode == 0 and lines:
            self.ext_dir = lines[0]
            self.builtin = set(lines[1:])


def edition_extensions(ed, php, report):
    """The extensions the edition adds to the template's, in order."""
    base = template_extensions(open(PHP_NIN, encoding="utf-8").read())
    added = []
    no = ed.line("php.extensions")
    for name in ed.words("php.extensions"):
        if name.endswith(".so"):
            name = name[:-3]
        if not re.fullmatch(r"[A-Za-z0-9_]+", name):
            report.error(SETTINGS, no, f"\"{name}\" ist kein Name einer PHP-Erweiterung.")
            continue
        if name in base or name in added:
            report.note(SETTINGS, no, f"Die PHP-Erweiterung {name} bringt das Medium schon mit.")
            continue
        if name.lower() in php.builtin:
            report.note(SETTINGS, no, f"Die PHP-Erweiterung {name} ist fest in PHP eingebaut; sie braucht hier nicht zu stehen.")
            continue
        if php.ext_dir and not os.path.isfile(os.path.join(php.ext_dir, name + ".so")):
            report.error(SETTINGS, no, f"Die PHP-Erweiterung {name} ist auf diesem Rechner nicht installiert ({php.ext_dir}/{name}.so fehlt; "
                         f"Debian-Paket php8.2-{name.replace('_', '-')}, zu installieren mit: apt-get install php8.2-{name.replace('_', '-')}).")
            continue
        added.append(name)
    return added


def render_php_nin(ed, added, template=PHP_NIN):
    """The medium's template with the edition's extensions and settings;
    and for each added line the edition.ini line it comes from."""
    text = open(template, encoding="utf-8").read()
    if not text.endswith("\n"):
        text += "\n"
    origin = {}
    lines = text.count("\n")
    extra = ["", "; Aus edition.ini der Ausgabe."]
    if ed.php or added:
        extra.append("[PHP]")
    for name in added:
        extra.append(f"extension = {name}")
        origin[lines + len(extra)] = ed.line("php.extensions")
    for key, value, no in ed.php:
        extra.append(f"{key} = {value}")
        origin[lines + len(extra)] = no
    return text + "\n".join(extra) + "\n", origin


def check_php(ed, php, added, report):
    if not php.binary:
        report.error(SETTINGS, 0, f"{php_binary()} fehlt auf diesem Rechner (Debian-Paket php8.2-cli): die PHP-Einstellungen lassen sich nicht prüfen.")
        return
    if not (added or ed.php):
        return
    text, origin = render_php_nin(ed, added)
    with tempfile.TemporaryDirectory(prefix="lv-edition-php.") as tmp:
        ini = os.path.join(tmp, "php.ini")
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text.replace(PLACEHOLDER, tmp + "/"))
        names = [k for k, _, _ in ed.php]
        script = ("foreach (array_slice($argv, 1) as $k) if (ini_get($k) === false) echo 'unknown=', $k, \"\\n\";"
                  " foreach (get_loaded_extensions() as $e) echo 'ext=', strtolower($e), \"\\n\";")
        env = dict(os.environ, PHP_INI_SCAN_DIR="", TEMP=tmp)
        out = subprocess.run([php.binary, "-c", ini, "-d", f"extension_dir={php.ext_dir}", "-d", "display_startup_errors=1",
                              "-d", "display_errors=stderr", "-r", script, "--", *names],
                             capture_output=True, text=True, env=env, errors="replace")
        said = out.stdout + out.stderr
        loaded = {l[4:] for l in out.stdout.splitlines() if l.startswith("ext=")}
        for m in re.finditer(r"(?:syntax error|unexpected)[^\n]*? on line (\d+)", said):
            no = origin.get(int(m.group(1)))
            why = re.sub(r"\s+on line \d+$", "", m.group(0).replace(f" in {ini}", "")).strip()
            report.error(SETTINGS, no or 0, f"PHP kann diese Einstellung nicht lesen: {why}")
        for name in added:
            if name.lower() not in loaded:
                why = re.search(r"Unable to load dynamic library '" + re.escape(name) + r"[^\n]*", said)
                report.error(SETTINGS, ed.line("php.extensions"), f"PHP lädt die Erweiterung {name} nicht"
                             + (f": {why.group(0).strip()}" if why else "."))
        unknown = {l[8:] for l in out.stdout.splitlines() if l.startswith("unknown=")}
        for key, _, no in ed.php:
            if key in unknown:
                report.error(SETTINGS, no, f"PHP kennt die Einstellung {key} nicht (auch nicht mit den Erweiterungen des Mediums).")


def module_name(path):
    out = subprocess.run(["readelf", "--dyn-syms", "-W", path], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) >= 8 and f[6] != "UND" and f[3] == "OBJECT" and f[7].endswith("_module"):
            return f[7]
    return None


def edition_modules(ed, report):
    """[(module symbol, file name)] the edition loads beyond the medium's."""
    base = open(HTTPD_CONF, encoding="utf-8").read()
    loaded = set(re.findall(r"^\s*LoadModule\s+\S+\s+\S*?/(mod_[A-Za-z0-9_]+\.so)", base, re.M))
    out = []
    no = ed.line("apache.modules")
    for name in ed.words("apache.modules"):
        short = name[:-3] if name.endswith(".so") else name
        short = short[4:] if short.startswith("mod_") else short
        short = short[:-7] if short.endswith("_module") else short
        if not re.fullmatch(r"[A-Za-z0-9_]+", short):
            report.error(SETTINGS, no, f"\"{name}\" ist kein Name eines Apache-Moduls (etwa headers oder rewrite).")
            continue
        file = f"mod_{short}.so"
        if file in loaded or any(f == file for _, f in out):
            report.note(SETTINGS, no, f"Das Apache-Modul {short} lädt das Medium schon.")
            continue
        path = os.path.join(APACHE_MODULES, file)
        if not os.path.isfile(path):
            report.error(SETTINGS, no, f"Das Apache-Modul {short} gibt es auf diesem Rechner nicht ({path} fehlt).")
            continue
        sym = module_name(path)
        if not sym:
            report.error(SETTINGS, no, f"{path} ist kein Apache-Modul.")
            continue
        out.append((sym, file))
    return out


def render_httpd_conf(modules, with_fragment):
    text = open(HTTPD_CONF, encoding="utf-8").read()
    if not text.endswith("\n"):
        text += "\n"
    extra = []
    for sym, file in modules:
        extra.append(f"LoadModule {sym} apache22/modules/{file}")
    if with_fragment:
        extra.append("Include apache22/conf/edition.conf")
    if extra:
        text += "\n# The edition's modules and configuration (its apache.conf).\n" + "\n".join(extra) + "\n"
    first = text.count("\n") - len(extra) + 1
    return text, first


def check_fragment(folder, report):
    path = os.path.join(folder, FRAGMENT)
    if not os.path.exists(path):
        return False
    try:
        text = open(path, encoding="utf-8").read()
    except UnicodeDecodeError:
        report.error(FRAGMENT, 0, "Die Datei ist nicht in UTF-8 gespeichert.")
        return True
    for no, line in enumerate(text.splitlines(), 1):
        m = re.match(r"\s*<?\s*([A-Za-z]+)", line)
        if not m or line.lstrip().startswith("#"):
            continue
        word = m.group(1).lower()
        if word == "loadmodule":
            report.error(FRAGMENT, no, "LoadModule gehört nicht hierher: Module kommen nur auf das Medium, wenn sie in edition.ini unter [apache] als modules = NAME stehen.")
        elif word in APACHE_OWN:
            report.error(FRAGMENT, no, f"{m.group(1)} legt das Medium selbst fest: der Server darf nichts auf das (schreibgeschützte) Medium schreiben, und seine Dateien liegen im Arbeitsverzeichnis des Startprogramms.")
    return True


def check_apache(folder, ed, modules, report):
    has_fragment = os.path.isfile(os.path.join(folder, FRAGMENT))
    if not (modules or has_fragment):
        return
    httpd = os.environ.get("HTTPD", "/usr/sbin/apache2")
    if not os.access(httpd, os.X_OK):
        report.error(FRAGMENT if has_fragment else SETTINGS, 0, f"{httpd} fehlt (Debian-Paket apache2-bin): die Apache-Konfiguration lässt sich nicht prüfen.")
        return
    conf, first = render_httpd_conf(modules, has_fragment)
    with tempfile.TemporaryDirectory(prefix="lv-edition-httpd.") as root:
        os.makedirs(os.path.join(root, "apache22", "conf"))
        os.makedirs(os.path.join(root, "php5"))
        os.makedirs(os.path.join(root, "htdocs"))
        os.symlink(APACHE_MODULES, os.path.join(root, "apache22", "modules"))
        os.symlink(os.path.join(APACHE_MODULES, "libphp8.2.so"), os.path.join(root, "php5", "libphp8.2.so"))
        for src in ("/etc/mime.types",):
            if os.path.isfile(src):
                shutil.copy(src, os.path.join(root, "apache22", "conf", "mime.types"))
        with open(os.path.join(root, "apache22", "conf", "httpd.conf"), "w", encoding="utf-8") as f:
            f.write(conf)
        fragment = os.path.join(root, "apache22", "conf", "edition.conf")
        if has_fragment:
            shutil.copy(os.path.join(folder, FRAGMENT), fragment)
        # As the launcher starts it, with the scratch directory's files here.
        cmd = [httpd, "-t", "-D", "FOREGROUND", "-f", "apache22/conf/httpd.conf", "-d", root,
               "-c", f'ErrorLog "{root}/error.log"', "-C", f'PidFile "{root}/apache.pid"',
               "-C", f'DefaultRuntimeDir "{root}"', "-c", f'PHPIniDir "{root}"']
        out = subprocess.run(cmd, cwd=root, capture_output=True, text=True, errors="replace",
                             env=dict(os.environ, APACHE_RUN_DIR=root))
        if out.returncode == 0:
            return
        said = [l.strip() for l in (out.stderr + out.stdout).splitlines() if l.strip() and "Syntax OK" not in l]
        m = None
        for i, l in enumerate(said):
            m = re.search(r"on line (\d+) of (.+):$", l)
            if m:
                detail = " ".join(said[i + 1:])
                break
        else:
            detail = " ".join(said)
        detail = detail.replace(root + "/", "")
        if "Invalid command" in detail:
            detail += " (Braucht der Befehl ein Modul, das unter [apache] als modules = NAME fehlt?)"
        if m and os.path.realpath(m.group(2)) == os.path.realpath(fragment):
            report.error(FRAGMENT, int(m.group(1)), f"Apache lehnt die Konfiguration ab: {detail}")
        elif m and int(m.group(1)) >= first:
            line = ed.line("apache.modules") if modules else 0
            report.error(SETTINGS if modules else FRAGMENT, line, f"Apache lehnt die Konfiguration ab: {detail}")
        else:
            report.error(FRAGMENT if has_fragment else SETTINGS, 0, f"Apache lehnt die Konfiguration ab: {detail}")


def check(folder):
    report = Report(folder)
    if not os.path.isdir(folder):
        report.error(folder, 0, "ist kein Ordner.")
        return report, None
    check_folder(folder, report)
    ed = Edition(folder, report)
    if not ed.exists:
        report.note(SETTINGS, 0, "fehlt: alle Einstellungen und Texte sind die der Demo.")
    check_texts(ed, report)
    php = Php(report)
    added = edition_extensions(ed, php, report)
    check_php(ed, php, added, report)
    modules = edition_modules(ed, report)
    check_fragment(folder, report)
    check_apache(folder, ed, modules, report)
    check_logo(folder, report)
    ed.added = added
    ed.modules = modules
    return report, ed


def finish(report, folder):
    report.emit()
    if report.errors:
        print(f"{len(report.errors)} Fehler in der Ausgabe {folder} gefunden.")
        return 1
    print(f"Die Ausgabe in {folder} ist in Ordnung.")
    return 0


def write_ts(ed, out):
    keys = load_keys()
    tree = ET.parse(MEDIUM_TS)
    root = tree.getroot()
    want = {}
    for full, (value, _) in ed.values.items():
        if full in keys:
            want[keys[full]] = value
    # The about dialog's title follows the program title unless set.
    if "edition.program_title" in ed.values and "edition.about_title" not in ed.values:
        want[keys["edition.about_title"]] = ed.values["edition.program_title"][0]
    for (ctx, key), value in want.items():
        context = next((c for c in root.iter("context") if c.findtext("name") == ctx), None)
        if context is None:
            context = ET.SubElement(root, "context")
            ET.SubElement(context, "name").text = ctx
        msg = next((m for m in context.iter("message") if m.findtext("source") == key), None)
        if msg is None:
            msg = ET.SubElement(context, "message")
            ET.SubElement(msg, "source").text = key
            ET.SubElement(msg, "translation")
        tr = msg.find("translation")
        tr.attrib.pop("type", None)
        tr.text = value
    with open(out, "w", encoding="utf-8") as f:
        f.write(ts_text(root))


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def ts_text(root):
    """A .ts as Qt's tools write it: quotes as entities, so the file reads
    the same to lrelease and to a grep for a quoted word."""
    attrs = lambda e: "".join(f' {k}="{xml_escape(v)}"' for k, v in e.attrib.items())
    out = ['<?xml version="1.0" encoding="utf-8"?>', "<!DOCTYPE TS>", f"<TS{attrs(root)}>"]
    for ctx in root.iter("context"):
        out.append("<context>")
        out.append(f"    <name>{xml_escape(ctx.findtext('name') or '')}</name>")
        for msg in ctx.iter("message"):
            out.append(f"    <message{attrs(msg)}>")
            for child in msg:
                out.append(f"        <{child.tag}{attrs(child)}>{xml_escape(child.text or '')}</{child.tag}>")
            out.append("    </message>")
        out.append("</context>")
    out.append("</TS>")
    return "\n".join(out) + "\n"


def scale_logo(src, dst):
    tool = logo_check_tool()
    if not tool:
        build = os.environ.get("LORVANE_BUILD", os.path.join(TOP, "build"))
        subprocess.run(["cmake", "--build", build, "--target", "lv-logo-check"], check=True, stdout=subprocess.DEVNULL)
        tool = logo_check_tool()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([tool, "--fit", str(LOGO_SIZE[0]), str(LOGO_SIZE[1]), src, dst], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"Das Logo {src} ließ sich nicht verkleinern: {done.stderr.strip()}")


def prepare(folder, out):
    report, ed = check(folder)
    if finish(report, folder) != 0:
        return 1
    os.makedirs(out, exist_ok=True)
    write_ts(ed, os.path.join(out, "lorvane_de.ts"))
    with open(os.path.join(out, "php.nin"), "w", encoding="utf-8") as f:
        f.write(render_php_nin(ed, ed.added)[0] if (ed.added or ed.php) else open(PHP_NIN, encoding="utf-8").read())
    has_fragment = os.path.isfile(os.path.join(folder, FRAGMENT))
    with open(os.path.join(out, "httpd.conf"), "w", encoding="utf-8") as f:
        f.write(render_httpd_conf(ed.modules, has_fragment)[0])
    if has_fragment:
        shutil.copy(os.path.join(folder, FRAGMENT), os.path.join(out, "edition.conf"))
    logo = os.path.join(folder, LOGO)
    if os.path.isfile(logo):
        if tuple(png_size(logo)) != LOGO_SIZE:
            scale_logo(logo, os.path.join(out, "logo.png"))
        else:
            shutil.copy(logo, os.path.join(out, "logo.png"))
    else:
        shutil.copy(DEMO_LOGO, os.path.join(out, "logo.png"))
    app = folder if os.path.isdir(os.path.join(folder, "htdocs")) else DEMO_APP
    cache_list = ed.get("edition.cache_list", "quendal/slurp.cfg")
    order = ed.words("edition.cache_order") or CACHE_ORDER
    with open(os.path.join(out, "settings.sh"), "w", encoding="utf-8") as f:
        f.write(f"appdir={shlex.quote(os.path.abspath(app))}\n")
        f.write(f"catalogue_ts={shlex.quote(os.path.join(os.path.abspath(out), 'lorvane_de.ts'))}\n")
        f.write(f"php_nin={shlex.quote(os.path.join(os.path.abspath(out), 'php.nin'))}\n")
        f.write(f"httpd_conf={shlex.quote(os.path.join(os.path.abspath(out), 'httpd.conf'))}\n")
        f.write(f"httpd_extra={shlex.quote(os.path.join(os.path.abspath(out), 'edition.conf')) if has_fragment else ''}\n")
        f.write(f"logo={shlex.quote(os.path.join(os.path.abspath(out), 'logo.png'))}\n")
        f.write(f"cache_list={shlex.quote(cache_list)}\n")
        f.write("cache_parts=(" + " ".join(shlex.quote(p) for p in order) + ")\n")
    return 0

# What new-edition.sh writes: every setting with the demo's value and what it
# does. The command lines and the cache list's place stay commented out: they
# are the medium's own and follow it when the project changes them.
NEW_INI = """\
# Einstellungen der Ausgabe. Jede Zeile: Name = Wert. Zeilen mit # am Anfang
# sind Kommentare. Eine Einstellung, die fehlt oder auskommentiert ist, hat
# den Wert der Demo. Prüfen: scripts/check-edition.sh ORDNER
# Bauen:  scripts/make-medium.sh --iso ausgabe.iso --edition ORDNER ZIEL
#
# Weitere Teile dieses Ordners (alle freiwillig):
#   htdocs/        die Web-Anwendung (index.php ist die Startseite)
#   build-data.sh  baut die Daten: sh build-data.sh ZIEL/data
#   logo.png       das Logo im Fenster, PNG, {w} x {h} Pixel
#   apache.conf    Apache-Konfiguration, die der Server zusätzlich liest
#   windows/       Dateien für das Windows-Archiv (darin LIESMICH.txt)

[edition]
# Titel des Fensters.
window_title = {window_title}
# Titel über dem Text jeder Seite; auch Titel des Dialogs "Über"
# (about_title setzt diesen getrennt).
program_title = {program_title}
# about_title = {program_title}
# Name des Arbeitsverzeichnisses, das das Startprogramm in TEMP anlegt und am
# Ende wieder löscht. Nur Buchstaben, Ziffern, . - _
scratch_name = {scratch_name}
# Die Ordner des Mediums, deren Dateien beim Start einmal gelesen werden
# (damit sie im Cache liegen), in dieser Reihenfolge.
cache_order = {cache_order}
# Ort der Cache-Liste auf dem Medium.
# cache_list = {cache_list}
# Befehlszeilen von Server und Browser: die des Mediums, solange nicht gesetzt
# (siehe medium/README.md, bevor Sie sie ändern).
# server_command = {server_command}
# browser_command = {browser_command}

[texts]
# Texte des Fensters. \\n ist ein Zeilenumbruch, & vor einem Buchstaben macht
# ihn zum Tastenkürzel. %1 steht für einen Wert, den das Programm einsetzt,
# und muss bleiben.
{texts}

[php]
# Weitere PHP-Erweiterungen, durch Leerzeichen getrennt. Sie müssen auf diesem
# Rechner installiert sein (Debian-Paket php8.2-NAME).
# extensions = intl
# Weitere Zeilen hier sind php.ini-Einstellungen, z. B.:
# memory_limit = 256M

[apache]
# Weitere Apache-Module, durch Leerzeichen getrennt (etwa headers rewrite).
# modules = headers
"""

NEW_FRAGMENT = """\
# Apache-Konfiguration der Ausgabe: der Server liest sie nach der des Mediums.
# Pfade relativ zum Medium (DocumentRoot ist htdocs). Module, die hier
# gebraucht werden, unter [apache] modules = ... in edition.ini nennen.
#
# Beispiel (braucht modules = headers):
# <IfModule headers_module>
#     Header always set X-Content-Type-Options nosniff
# </IfModule>
"""


def ini_text(value):
    return value.replace("\n", "\\n")


def write_new(folder):
    if os.path.exists(folder) and os.listdir(folder):
        print(f"new-edition.sh: {folder} ist nicht leer. Bitte einen neuen oder leeren Ordner angeben.", file=sys.stderr)
        return 1
    keys = load_keys()
    demo = read_ts(MEDIUM_TS)

    def value(name):
        ctx, key = keys[name]
        return ini_text(demo.get((ctx, key)) or key)

    # The texts that name the demo are the ones to reword; the others stay
    # the medium's until uncommented.
    title = value("edition.program_title")
    texts = []
    for name in keys:
        if name.startswith("texts."):
            mark = "" if title in value(name) else "# "
            texts.append(f"{mark}{name[6:]} = {value(name)}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, SETTINGS), "w", encoding="utf-8") as f:
        f.write(NEW_INI.format(w=LOGO_SIZE[0], h=LOGO_SIZE[1], cache_order=" ".join(CACHE_ORDER),
                               texts="\n".join(texts),
                               **{n: value("edition." + n) for n in ("window_title", "program_title", "scratch_name",
                                                                    "cache_list", "server_command", "browser_command")}))
    with open(os.path.join(folder, FRAGMENT), "w", encoding="utf-8") as f:
        f.write(NEW_FRAGMENT)
    shutil.copytree(os.path.join(DEMO_APP, "htdocs"), os.path.join(folder, "htdocs"))
    for name in sorted(os.listdir(DEMO_APP)):
        src = os.path.join(DEMO_APP, name)
        if name != "htdocs" and not name.lower().startswith("readme") and os.path.isfile(src):
            shutil.copy(src, os.path.join(folder, name))
    shutil.copy(DEMO_LOGO, os.path.join(folder, LOGO))
    print(f"Neue Ausgabe in {folder}: edition.ini bearbeiten, dann scripts/check-edition.sh {folder}")
    return 0


def prepare_windows(folder, out):
    """The Windows medium's php.nin: checked as for Linux, then the extensions
    the edition adds looked up in the Windows PHP, which has all its
    extensions built in and loads none."""
    report, ed = check(folder)
    if ed is not None:
        listing = os.environ.get("LV_PHP_WINDOWS_MODULES", "")
        if not os.path.isfile(listing):
            report.error(folder, 0, "Die Liste der Erweiterungen von PHP für Windows fehlt (LV_PHP_WINDOWS_MODULES).")
        else:
            there = {l.strip().lower() for l in open(listing, encoding="utf-8") if l.strip()}
            for name in ed.added:
                if name.lower() not in there:
                    report.error(SETTINGS, ed.line("php.extensions"),
                                 f"Die PHP-Erweiterung {name} gibt es in PHP für Windows nicht (dort sind: {', '.join(sorted(there))}).")
    if finish(report, folder) != 0:
        return 1
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "php.nin"), "w", encoding="utf-8") as f:
        f.write(render_php_nin(ed, [], PHP_NIN_WINDOWS)[0] if ed.php else open(PHP_NIN_WINDOWS, encoding="utf-8").read())
    return 0


def uncovered():
    """Texts of the built-in catalogue that edition.ini has no name for."""
    named = set(load_keys().values())
    settings = {("LvWindow", "php5-ini-template")}
    left = [k for k in read_ts(BUILTIN_TS) if k not in named and k not in settings]
    for ctx, key in left:
        print(f"{ctx}\t{key}")
    return 1 if left else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        report, _ = check(argv[2])
        return finish(report, argv[2])
    if len(argv) == 4 and argv[1] == "prepare":
        return prepare(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "windows":
        return prepare_windows(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "new":
        return write_new(argv[2])
    if len(argv) == 2 and argv[1] == "uncovered":
        return uncovered()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
