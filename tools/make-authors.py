#!/usr/bin/python3
"""Writes text/authors, the credits fragment shown in the about dialog.

The dialog loads the file as Latin-1 and hands it to a rich-text label, so
the bytes are produced here rather than edited by hand: CR LF line ends,
umlauts as single Latin-1 bytes, and no editor guessing at the encoding.
"""
import os
import sys

PROGRAMMER = "Torsten Wendlandt"
PROGRAMMER_MAIL = "t.wendlandt@example.org"
IDEA = "Karin Oberdiek"
IDEA_MAIL = "k.oberdiek@example.com"
ICONS = "Glimmstein Icons"
ICONS_WEB = "http://icons.example.org/glimmstein/"

INDENT = "&nbsp;&nbsp;"


def contact(href, shown):
    # The anchor is kept but commented out: the label must not open a
    # browser or mail client from a kiosk-style read-only install.
    return '%s<!--<a href="%s">-->%s<!--</a>-->' % (INDENT, href, shown)


def block(name, contact_line, role):
    return [name, contact_line, INDENT + role, ""]


def lines():
    out = [
        "Programmiert von %s f\u00fcr Vorlenta." % PROGRAMMER,
        "",
        "Dieses Programm ist freie Software unter der GNU GPL. "
        "Es wird ohne jede Gew\u00e4hrleistung bereitgestellt.",
        "",
    ]
    out += block(PROGRAMMER, contact("mailto:" + PROGRAMMER_MAIL, PROGRAMMER_MAIL),
                 "Programmierung")
    out += block(IDEA, contact("mailto:" + IDEA_MAIL, IDEA_MAIL), "Idee")
    shown = ICONS_WEB.split("://", 1)[1].rstrip("/")
    out += block(ICONS, contact(ICONS_WEB, shown), "Icons")
    return out


def main():
    text = lines()
    if len(text) != 16:
        sys.exit("make-authors: expected 16 lines, got %d" % len(text))
    data = "".join(line + "<br>\r\n" for line in text).encode("iso-8859-1")
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(os.path.join(top, "text"), exist_ok=True)
    path = os.path.join(top, "text", "authors")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
