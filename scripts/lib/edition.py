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

import concurrent.futures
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apache_conf  # noqa: E402
import edition_bounds  # noqa: E402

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
# The about dialog's picture and credits and the window's icon.
ABOUT_LOGO = "about-logo.png"
CREDITS = "credits.html"
ICON = "icon.png"
KNOWN_ENTRIES = {SETTINGS, LOGO, FRAGMENT, "htdocs", "build-data.sh", "windows", ABOUT_LOGO, CREDITS, ICON}
DEFAULT_PORT = 8081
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
        for no, line in enumerate(text.split("\n"), 1):
            s = line.rstrip("\r").strip(" \t")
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
            allowed = set(keys) | {"edition.cache_order", "edition.volume_label", "php.extensions", "apache.modules"}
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
    check_own_keys(ed, report)


def check_own_keys(ed, report):
    """port, writable and volume_label."""
    port = ed.get("edition.port")
    if port is not None and not (re.fullmatch(r"[0-9]{4,5}", port) and 1024 <= int(port) <= 65535):
        report.error(SETTINGS, ed.line("edition.port"),
                     f"Der Port \"{port}\" muss eine Zahl von 1024 bis 65535 sein (kleinere darf nur root belegen).")
    elif port is not None and int(port) != DEFAULT_PORT and ed.get("edition.scratch_name") in (None, demo_scratch_name()):
        report.note(SETTINGS, ed.line("edition.port"),
                    "Mit eigenem Port sollte die Ausgabe auch einen eigenen scratch_name haben: zwei Ausgaben mit demselben "
                    "Arbeitsverzeichnis können nicht gleichzeitig laufen.")
    no = ed.line("edition.writable")
    htdocs = os.path.join(ed.folder, "htdocs")
    app = htdocs if os.path.isdir(htdocs) else os.path.join(DEMO_APP, "htdocs")
    folders = []
    for word in ed.words("edition.writable"):
        folder = word.rstrip("/")
        if not relative_path_ok(folder) or "." in folder.split("/"):
            report.error(SETTINGS, no, f"\"{word}\" muss ein Ordner in htdocs/ sein, relativ dazu (ohne führendes / und ohne ..).")
        elif not os.path.isdir(os.path.join(app, folder)) or os.path.islink(os.path.join(app, folder)):
            report.error(SETTINGS, no, f"Den Ordner htdocs/{folder} gibt es nicht; writable nennt Ordner der Anwendung, die in LORVANE_DATA kopiert werden.")
        elif any(folder.startswith(f + "/") or f.startswith(folder + "/") or f == folder for f in folders):
            report.error(SETTINGS, no, f"htdocs/{folder} liegt in einem anderen Ordner von writable oder enthält ihn; jeden nur einmal nennen.")
        else:
            folders.append(folder)
    label = ed.get("edition.volume_label")
    if label is not None and not re.fullmatch(r"[A-Z0-9_]{1,32}", label):
        report.error(SETTINGS, ed.line("edition.volume_label"),
                     f"Der Name des Datenträgers \"{label}\" darf nur Großbuchstaben A-Z, Ziffern und _ enthalten, höchstens 32 Zeichen "
                     "(so zeigt ihn jedes System an).")


def check_about_files(folder, report):
    """The about dialog's picture, the window's icon and the credits."""
    for name in (ABOUT_LOGO, ICON):
        path = os.path.join(folder, name)
        if os.path.exists(path) and (not os.path.isfile(path) or png_size(path) is None):
            report.error(name, 0, f"ist kein PNG-Bild{describe_image(path) if os.path.isfile(path) else ''}.")
    path = os.path.join(folder, CREDITS)
    if os.path.exists(path):
        try:
            open(path, encoding="utf-8").read()
        except (UnicodeDecodeError, IsADirectoryError):
            report.error(CREDITS, 0, "muss eine Datei in UTF-8 sein (HTML für den Reiter \"Autoren\" des Dialogs \"Über\").")


def demo_scratch_name():
    ctx, key = load_keys()["edition.scratch_name"]
    return read_ts(MEDIUM_TS).get((ctx, key))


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
    if not os.path.lexists(htdocs):
        report.error("htdocs", 0, "fehlt: ohne den Ordner der Web-Anwendung würde die Demo-Anwendung unter den Titeln der Ausgabe gebaut. "
                     "Bitte die Anwendung nach htdocs/ legen (index.php ist die Startseite).")
    elif not os.path.isdir(htdocs):
        report.error("htdocs", 0, "muss ein Ordner sein (die Web-Anwendung).")
    elif not any(os.path.isfile(os.path.join(htdocs, i)) for i in ("index.php", "index.html")):
        report.error("htdocs", 0, "enthält weder index.php noch index.html: die Startseite, die der Browser zuerst öffnet, fehlte.")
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
    if not tool:
        build = os.environ.get("LORVANE_BUILD", os.path.join(TOP, "build"))
        report.note(LOGO, 0, f"wurde NICHT mit Qt geprüft: {build}/lv-logo-check fehlt "
                    f"(cmake --build {build} --target lv-logo-check). Ein beschädigtes Bild zeigte das Fenster als leere Fläche.")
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
        env = dict(os.environ, PHP_INI_SCAN_DIR="", TEMP=tmp, LORVANE_SESSIONS=tmp)
        # The application's own code is not run by the check.
        out = subprocess.run([php.binary, "-c", ini, "-d", f"extension_dir={php.ext_dir}", "-d", "display_startup_errors=1",
                              "-d", "auto_prepend_file=", "-d", "auto_append_file=",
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


def check_fragment(folder, report, data=None):
    path = os.path.join(folder, FRAGMENT)
    if not os.path.exists(path):
        return False
    try:
        text = open(path, encoding="utf-8").read()
    except UnicodeDecodeError:
        report.error(FRAGMENT, 0, "Die Datei ist nicht in UTF-8 gespeichert.")
        return True
    roots = {"htdocs": os.path.join(folder, "htdocs")}
    if data:
        roots["data"] = data
    checker = edition_bounds.Checker(lambda f, no, t: report.error(f, no, t), PHP_OWN,
                                     lambda p: edition_bounds.included_files(p, roots))
    checker.text(FRAGMENT, text)
    return True


def check_apache(folder, ed, modules, report, data=None):
    has_fragment = os.path.isfile(os.path.join(folder, FRAGMENT))
    own_command = "edition.server_command" in ed.values
    if not (modules or has_fragment or own_command):
        return
    httpd = os.environ.get("HTTPD", "/usr/sbin/apache2")
    if not os.access(httpd, os.X_OK):
        report.error(FRAGMENT if has_fragment else SETTINGS, 0, f"{httpd} fehlt (Debian-Paket apache2-bin): die Apache-Konfiguration lässt sich nicht prüfen.")
        return
    conf, first = render_httpd_conf(modules, has_fragment)
    with tempfile.TemporaryDirectory(prefix="lv-edition-httpd.") as root:
        fill_medium_root(root, folder, conf, httpd, data)
        fragment = os.path.join(root, "apache22", "conf", "edition.conf")
        if has_fragment:
            shutil.copy(os.path.join(folder, FRAGMENT), fragment)
        if own_command and not check_server_command(ed, root, report):
            return
        # As the launcher starts it, with the scratch directory's files here.
        cmd = server_test_command(ed, httpd, root)
        os.makedirs(os.path.join(root, "scratch", "data"))
        out = subprocess.run(cmd, cwd=root, capture_output=True, text=True, errors="replace",
                             env=dict(os.environ, APACHE_RUN_DIR=root, LORVANE_DATA=os.path.join(root, "scratch", "data")))
        if out.returncode == 0:
            return
        # -E sends what the start says to a file of the scratch directory.
        log = os.path.join(root, "scratch", "error.log")
        logged = open(log, encoding="utf-8", errors="replace").read() if os.path.isfile(log) else ""
        said = [l.strip() for l in (out.stderr + out.stdout + logged).splitlines()
                if l.strip() and "Syntax OK" not in l and not re.match(r"\[[^]]*\] \[[a-z_]+:(debug|info|notice|trace\d)\]", l)]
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
        if not detail:
            detail = f"httpd -t endet mit Code {out.returncode}, ohne einen Grund zu nennen."
        if m and os.path.realpath(m.group(2)) == os.path.realpath(fragment):
            report.error(FRAGMENT, int(m.group(1)), f"Apache lehnt die Konfiguration ab: {detail}")
        elif m and int(m.group(1)) >= first:
            line = ed.line("apache.modules") if modules else 0
            report.error(SETTINGS if modules else FRAGMENT, line, f"Apache lehnt die Konfiguration ab: {detail}")
        elif own_command and (not m or not os.path.isfile(os.path.join(root, m.group(2)))):
            report.error(SETTINGS, ed.line("edition.server_command"), f"Apache lehnt die Befehlszeile des Servers ab: {detail}")
        else:
            report.error(FRAGMENT if has_fragment else SETTINGS, 0, f"Apache lehnt die Konfiguration ab: {detail}")


def fill_medium_root(root, folder, conf, httpd, data):
    """The medium as far as the server's start sees it: its configuration,
    programs and modules, the edition's htdocs/ and data/."""
    for d in ("apache22/conf", "apache22/bin", "php5", "runtime", "scratch"):
        os.makedirs(os.path.join(root, d))
    os.symlink(APACHE_MODULES, os.path.join(root, "apache22", "modules"))
    os.symlink(os.path.join(APACHE_MODULES, "libphp8.2.so"), os.path.join(root, "php5", "libphp8.2.so"))
    os.symlink(httpd, os.path.join(root, "apache22", "bin", "httpd"))
    for name in ("runtime/lvrun", "php5/php.nin"):
        open(os.path.join(root, name), "w").close()
    htdocs = os.path.join(folder, "htdocs")
    if os.path.isdir(htdocs):
        os.symlink(os.path.abspath(htdocs), os.path.join(root, "htdocs"))
    else:
        os.makedirs(os.path.join(root, "htdocs"))
    if data:
        os.symlink(os.path.abspath(data), os.path.join(root, "data"))
    if os.path.isfile("/etc/mime.types"):
        shutil.copy("/etc/mime.types", os.path.join(root, "apache22", "conf", "mime.types"))
    with open(os.path.join(root, "apache22", "conf", "httpd.conf"), "w", encoding="utf-8") as f:
        f.write(conf)


def command_words(line):
    """The words the launcher gives the started program, as its command
    line splitter makes them ("" opens and closes, three in a row are one
    literal "); and whether every quote is closed."""
    words, cur, quotes, inside = [], "", 0, False
    for c in line + " ":
        if c == '"':
            quotes += 1
            if quotes == 3:
                quotes = 0
                cur += c
            continue
        if quotes == 1:
            inside = not inside
        quotes = 0
        if not inside and c.isspace():
            if cur:
                words.append(cur)
            cur = ""
        else:
            cur += c
    if quotes == 1:
        inside = not inside
    if cur.strip():
        words.append(cur.rstrip())
    return words, not inside


def server_command(ed):
    line = ed.get("edition.server_command")
    if line is None:
        line = read_ts(MEDIUM_TS).get(("LvWindow", "startapache"), "")
    return command_words(line)[0]


# The server's options a command line may give: each takes one word.
SERVER_OPTIONS = {"-D", "-c", "-C", "-f", "-d", "-E", "-e"}


def check_server_command(ed, root, report):
    """The edition's own server command: it parses, names files the medium
    has, keeps the medium's configuration and root, and its -c/-C
    directives keep to the rule of the fragment. False when it cannot be
    tried with httpd -t."""
    line, no = ed.get("edition.server_command"), ed.line("edition.server_command")
    words, closed = command_words(line)
    say = lambda text: report.error(SETTINGS, no, "server_command: " + text)
    if not closed:
        say("ein Anführungszeichen \" ist nicht geschlossen; das Startprogramm läse den Rest der Zeile als ein Wort.")
        return False
    medium = lambda w: os.path.join(root, w[len(edition_bounds.MEDIUM):].replace("\\", "/"))
    program = [i for i, w in enumerate(words) if w.replace("\\", "/").endswith("apache22/bin/httpd")]
    if not program:
        say("nennt den Server des Mediums (E:\\portable_apache\\apache22/bin/httpd) nicht.")
        return False
    ok = True
    for w in words[:program[0] + 1]:
        if w.startswith(edition_bounds.MEDIUM):
            if not os.path.exists(medium(w)):
                say(f"nennt {w}, das es auf dem Medium nicht geben wird.")
                ok = False
        elif w.startswith("/") and not os.path.exists(w):
            say(f"nennt {w}, das es auf diesem Rechner nicht gibt.")
            ok = False
        elif not w.startswith("/"):
            say(f"{w} ist kein Pfad auf dem Medium (E:\\portable_apache\\...) oder auf dem Rechner (/...).")
            ok = False
    checker = edition_bounds.Checker(lambda f, _, t: say(t), PHP_OWN, temp=True)
    rest = words[program[0] + 1:]
    # What the launcher relies on when it watches and ends the server.
    if not any(rest[i:i + 2] == ["-D", "FOREGROUND"] for i in range(len(rest))):
        say("-D FOREGROUND fehlt: Apache löste sich dann vom Startprogramm, und das hielte den Server für beendet.")
        ok = False
    if not any("%TEMP%/error.log" in w for w in rest):
        say("legt error.log nicht nach %TEMP%: das Startprogramm findet dann beim Beenden den Kindprozess des Servers nicht.")
        ok = False
    i = 0
    while i < len(rest):
        opt = rest[i]
        if opt not in SERVER_OPTIONS or i + 1 >= len(rest):
            say(f"die Option {opt} gibt es hier nicht; der Server des Mediums nimmt nur "
                + ", ".join(sorted(SERVER_OPTIONS)) + " mit je einem Wert.")
            ok = False
            i += 1
            continue
        value = rest[i + 1]
        if opt in ("-c", "-C"):
            checker.text(SETTINGS, value)
        elif opt == "-f" and value.replace(edition_bounds.MEDIUM, "").replace("\\", "/") != "apache22/conf/httpd.conf":
            say(f"-f {value}: der Server liest die Konfiguration des Mediums, apache22/conf/httpd.conf (eigene Befehle: apache.conf).")
            ok = False
        elif opt == "-d" and os.path.normpath(value.replace(edition_bounds.MEDIUM, "./").replace("\\", "/")) != ".":
            say(f"-d {value}: die Wurzel des Servers ist das Medium selbst, E:\\portable_apache\\.")
            ok = False
        elif opt == "-E" and edition_bounds.where(value, True) != "scratch":
            say(f"-E {value}: das Protokoll des Starts gehört ins Arbeitsverzeichnis (%TEMP%).")
            ok = False
        i += 2
    return ok


def server_test_command(ed, httpd, root):
    """The effective server command as httpd -t, in the medium's stand-in
    ROOT with its scratch directory there."""
    words = server_command(ed)
    at = [i for i, w in enumerate(words) if w.replace("\\", "/").endswith("apache22/bin/httpd")]
    scratch = os.path.join(root, "scratch")
    if not at:
        return [httpd, "-t", "-D", "FOREGROUND", "-f", "apache22/conf/httpd.conf", "-d", root,
                "-c", f'ErrorLog "{scratch}/error.log"', "-C", f'PidFile "{scratch}/apache.pid"',
                "-C", f'DefaultRuntimeDir "{scratch}"', "-c", f'PHPIniDir "{scratch}"']
    rest = [w.replace(edition_bounds.MEDIUM, root + "/").replace("%TEMP%", scratch) for w in words[at[0] + 1:]]
    return [httpd, "-t"] + rest


def check_links(folder, report):
    """A link whose target is gone stops the copy of the folder."""
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in sorted(dirs + files):
            path = os.path.join(top, name)
            if os.path.islink(path) and not os.path.exists(path):
                report.error(os.path.relpath(path, folder), 0,
                             f"ist ein symbolischer Link auf {os.readlink(path)}, das es nicht gibt. Bitte den Link entfernen oder sein Ziel anlegen.")


def build_data(folder, dest, report):
    """Runs build-data.sh as make-medium.sh does, into DEST; the data
    directory, or None when there is none or the script fails."""
    script = os.path.join(folder, "build-data.sh")
    if not os.path.isfile(script):
        return None
    os.makedirs(dest, exist_ok=True)
    out = subprocess.run(["sh", script, dest], capture_output=True, text=True, errors="replace",
                         stdin=subprocess.DEVNULL)
    if out.returncode != 0:
        said = (out.stdout + out.stderr).strip().splitlines()[-12:]
        report.error("build-data.sh", 0, f"bricht mit dem Code {out.returncode} ab (sh build-data.sh ZIEL/data)"
                     + (": " + " | ".join(l.strip() for l in said if l.strip()) if said else ", ohne etwas auszugeben."))
        return None
    return dest


def php_setting(ed, key, default):
    for k, v, _ in ed.php:
        if k == key:
            return v
    m = re.search(r"^\s*" + re.escape(key) + r"\s*=\s*(\S+)", open(PHP_NIN, encoding="utf-8").read(), re.M)
    return m.group(1) if m else default


def check_php_files(folder, data, ed, php, report):
    """php -l of the medium's own PHP on every .php file the medium gets, as
    the medium's php.ini reads them (short tags)."""
    if not php.binary:
        return
    files = []
    for base, shown in ((os.path.join(folder, "htdocs"), "htdocs"), (data, "data")):
        if not base or not os.path.isdir(base):
            continue
        for top, dirs, names in os.walk(base):
            dirs.sort()
            for n in sorted(names):
                if n.lower().endswith(".php") and os.path.isfile(os.path.join(top, n)):
                    files.append((os.path.join(top, n), os.path.join(shown, os.path.relpath(os.path.join(top, n), base))))
    short = php_setting(ed, "short_open_tag", "Off")

    def lint(item):
        path, shown = item
        out = subprocess.run([php.binary, "-n", "-d", f"short_open_tag={short}", "-d", "display_errors=stdout",
                              "-d", "error_reporting=E_ALL", "-l", path],
                             capture_output=True, text=True, errors="replace", stdin=subprocess.DEVNULL)
        if out.returncode == 0:
            return None
        m = re.search(r"(?:PHP )?(?:Parse|Fatal) error:\s*(.*?) in (.*) on line (\d+)", out.stdout + out.stderr)
        if m:
            return shown, int(m.group(3)), m.group(1).strip()
        return shown, 0, (out.stdout + out.stderr).strip().splitlines()[0] if (out.stdout + out.stderr).strip() else "?"

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for found in pool.map(lint, files):
            if found:
                shown, no, why = found
                report.error(shown, no, f"PHP kann die Datei nicht übersetzen ({php.binary} -l): {why}")


def check_php_paths(ed, report):
    for key, value, no in ed.php:
        why = edition_bounds.php_problem(key, value)
        if why:
            report.error(SETTINGS, no, why)


def check_control(ed, report):
    """A control character in a text breaks the catalogue (lrelease reads
    XML) and is nothing a window can show."""
    items = [(full.split(".", 1)[1], value, no) for full, (value, no) in ed.values.items()]
    items += [(key, value, no) for key, value, no in ed.php]
    for key, value, no in items:
        bad = re.search(r"[\x00-\x09\x0b-\x1f\x7f-\x9f]", value)
        if bad:
            report.error(SETTINGS, no, f"\"{key}\" enthält das Steuerzeichen U+{ord(bad.group(0)):04X}, "
                         "das kein Fenster zeigen kann. Bitte entfernen (einen Zeilenumbruch schreibt man als \\n).")


def loaded_directives(load_lines, httpd):
    """The directives httpd knows with these LoadModule lines (lower case),
    or None when it cannot say."""
    with tempfile.TemporaryDirectory(prefix="lv-edition-dirs.") as root:
        os.makedirs(os.path.join(root, "php5"))
        os.makedirs(os.path.join(root, "apache22", "conf"))
        os.symlink(APACHE_MODULES, os.path.join(root, "apache22", "modules"))
        os.symlink(os.path.join(APACHE_MODULES, "libphp8.2.so"), os.path.join(root, "php5", "libphp8.2.so"))
        with open(os.path.join(root, "l.conf"), "w", encoding="utf-8") as f:
            f.write("\n".join(load_lines) + "\n")
        out = subprocess.run([httpd, "-L", "-d", root, "-f", "l.conf", "-C", f"ErrorLog {root}/e.log",
                              "-C", "ServerName 127.0.0.1"], capture_output=True, text=True, errors="replace")
    if out.returncode != 0:
        return None
    return {l.split()[0].lower() for l in out.stdout.splitlines() if l and not l[0].isspace()}


def module_of(directive, httpd, cache):
    """The module of this machine's Apache that brings a directive."""
    if "modules" not in cache:
        cache["modules"] = {}
        prefork = "LoadModule mpm_prefork_module apache22/modules/mod_mpm_prefork.so"
        for f in sorted(os.listdir(APACHE_MODULES)):
            if not f.startswith("mod_") or f.startswith("mod_mpm_") or not f.endswith(".so"):
                continue
            sym = module_name(os.path.join(APACHE_MODULES, f))
            found = sym and loaded_directives([prefork, f"LoadModule {sym} apache22/modules/{f}"], httpd)
            for d in found or ():
                cache["modules"].setdefault(d, f[4:-3])
    return cache["modules"].get(directive)


def check_htaccess(folder, modules, report):
    """A .htaccess below htdocs/ keeps to the rule as the fragment does, and
    names only directives of modules the edition loads."""
    htdocs = os.path.join(folder, "htdocs")
    found = []
    for top, dirs, names in os.walk(htdocs):
        dirs.sort()
        found += [os.path.join(top, n) for n in names if n == ".htaccess"]
    if not found:
        return
    httpd = os.environ.get("HTTPD", "/usr/sbin/apache2")
    base = [l.strip() for l in open(HTTPD_CONF, encoding="utf-8") if l.strip().lower().startswith("loadmodule")]
    base += [f"LoadModule {sym} apache22/modules/{file}" for sym, file in modules]
    known = loaded_directives(base, httpd) if os.access(httpd, os.X_OK) else None
    cache = {}
    for path in found:
        shown = os.path.relpath(path, folder)
        text = open(path, encoding="utf-8", errors="replace").read()
        checker = edition_bounds.Checker(lambda f, no, t: report.error(f, no, t), PHP_OWN, htaccess=True)
        checker.text(shown, text)
        if known is None:
            continue
        for d in apache_conf.Reader(keep={"LORVANE_DATA"}).read(text):
            name = d.name[1:] if d.name.startswith("<") and not d.name.startswith("</") else d.name
            if d.name.startswith("</") or ("<" + name if d.name.startswith("<") else name) in known or name in known:
                continue
            # A fallback for a missing module is what it should be.
            if any(n == "<ifmodule" and a and a[0].startswith("!") for n, alts in d.sections for a in alts):
                continue
            module = module_of(d.name, httpd, cache)
            if not module:
                continue
            guarded = any(n == "<ifmodule" for n, _ in d.sections)
            report.note(shown, d.line, f"{d.spelled} gehört zum Apache-Modul {module}, das die Ausgabe nicht lädt: "
                        + ("die Zeile bleibt ohne Wirkung" if guarded else "der Server beantwortet Anfragen in diesem Ordner mit Fehler 500")
                        + f". In edition.ini unter [apache] modules = {module} nennen.")


def check(folder, data_out=None):
    """The report and the edition as read; the data of build-data.sh goes
    to DATA_OUT (kept for the build) or to a directory of its own."""
    report = Report(folder)
    if not os.path.isdir(folder):
        report.error(folder, 0, "ist kein Ordner.")
        return report, None
    with tempfile.TemporaryDirectory(prefix="lv-edition-data.") as tmp:
        return check_in(folder, report, data_out or os.path.join(tmp, "data"))


def check_in(folder, report, data_out):
    check_folder(folder, report)
    check_links(folder, report)
    ed = Edition(folder, report)
    if not ed.exists:
        report.note(SETTINGS, 0, "fehlt: alle Einstellungen und Texte sind die der Demo.")
    check_texts(ed, report)
    check_control(ed, report)
    php = Php(report)
    added = edition_extensions(ed, php, report)
    check_php(ed, php, added, report)
    check_php_paths(ed, report)
    modules = edition_modules(ed, report)
    data = build_data(folder, data_out, report)
    check_php_files(folder, data, ed, php, report)
    check_fragment(folder, report, data)
    check_apache(folder, ed, modules, report, data)
    check_htaccess(folder, modules, report)
    check_logo(folder, report)
    ed.data = data
    check_about_files(folder, report)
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
    # The browser goes to the edition's port, unless the edition starts it itself.
    port = ed.get("edition.port")
    if port and "edition.browser_command" not in ed.values:
        browser = keys["edition.browser_command"]
        want[browser] = read_ts(MEDIUM_TS)[browser].replace(f"127.0.0.1:{DEFAULT_PORT}/", f"127.0.0.1:{port}/")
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
        subprocess.run(["cmake", "--build", build, "--target", "lv-logo-check"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        tool = logo_check_tool()
        if not tool:
            sys.exit(f"Das Logo {src} muss auf {LOGO_SIZE[0]} × {LOGO_SIZE[1]} Pixel gebracht werden, "
                     f"doch lv-logo-check lässt sich in {build} nicht bauen.")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([tool, "--fit", str(LOGO_SIZE[0]), str(LOGO_SIZE[1]), src, dst], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"Das Logo {src} ließ sich nicht verkleinern: {done.stderr.strip()}")


def prepare(folder, out):
    report, ed = check(folder, os.path.join(out, "data"))
    if finish(report, folder) != 0:
        return 1
    os.makedirs(out, exist_ok=True)
    write_ts(ed, os.path.join(out, "lorvane_de.ts"))
    with open(os.path.join(out, "php.nin"), "w", encoding="utf-8") as f:
        f.write(render_php_nin(ed, ed.added)[0] if (ed.added or ed.php) else open(PHP_NIN, encoding="utf-8").read())
    has_fragment = os.path.isfile(os.path.join(folder, FRAGMENT))
    with open(os.path.join(out, "httpd.conf"), "w", encoding="utf-8") as f:
        conf = render_httpd_conf(ed.modules, has_fragment)[0]
        port = ed.get("edition.port", str(DEFAULT_PORT))
        f.write(conf.replace(f"\nListen 127.0.0.1:{DEFAULT_PORT}\n", f"\nListen 127.0.0.1:{port}\n"))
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
        f.write(f"data_built={shlex.quote(os.path.abspath(ed.data)) if ed.data else ''}\n")
        f.write(f"catalogue_ts={shlex.quote(os.path.join(os.path.abspath(out), 'lorvane_de.ts'))}\n")
        f.write(f"php_nin={shlex.quote(os.path.join(os.path.abspath(out), 'php.nin'))}\n")
        f.write(f"httpd_conf={shlex.quote(os.path.join(os.path.abspath(out), 'httpd.conf'))}\n")
        f.write(f"httpd_extra={shlex.quote(os.path.join(os.path.abspath(out), 'edition.conf')) if has_fragment else ''}\n")
        f.write(f"logo={shlex.quote(os.path.join(os.path.abspath(out), 'logo.png'))}\n")
        f.write(f"cache_list={shlex.quote(cache_list)}\n")
        f.write("cache_parts=(" + " ".join(shlex.quote(p) for p in order) + ")\n")
        f.write(f"volume_label={shlex.quote(ed.get('edition.volume_label', 'LORVANE'))}\n")
        for var, name in (("about_logo", ABOUT_LOGO), ("credits", CREDITS), ("icon", ICON)):
            path = os.path.join(os.path.abspath(folder), name)
            f.write(f"{var}={shlex.quote(path) if os.path.isfile(path) else ''}\n")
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
# Port des Servers (1024 bis 65535; Vorgabe 8081). Zwei Ausgaben mit
# verschiedenen Ports (und verschiedenen scratch_name) laufen nebeneinander.
# port = 8081
# Ordner in htdocs/, in die die Anwendung schreibt (durch Leerzeichen
# getrennt): bei jedem Start in LORVANE_DATA kopiert, am Ende gelöscht.
# writable = data
# Name des Datenträgers im ISO-Abbild (A-Z, 0-9, _; höchstens 32 Zeichen).
# volume_label = LORVANE
# Zeilen im Reiter "Über" des Dialogs "Über" (about-logo.png, credits.html
# und icon.png in diesem Ordner ersetzen Bild, Reiter "Autoren" und Symbol).
# about_text = Startprogramm für Vorlenta Merkanto
# about_author = © 2007 Torsten Wendlandt
# about_logo_credit = Das Logo stammt vom Vorlenta-Verlag. Herzlichen Dank für die freundliche Genehmigung, es zu verwenden.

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
