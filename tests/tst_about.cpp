// The about dialog: title, tabs, credits, licence, and every way out of its
// modal run.

#include "LvWindowProbe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>
#include <QtTest>

#include <functional>

namespace {

// Calls act on the dialog once it runs modally; gives up after 10 s so that a
// dialog that ignores its way out fails the test instead of hanging it.
void whenModal(QDialog *dialog, std::function<void()> act, int attempts = 200)
{
    // The dialog is the timer's context, so a pending shot dies with it. The lambda copies act and
    // attempts because this call has returned long before the timer fires.
    QTimer::singleShot(50, dialog, [=] {
        if (QApplication::activeModalWidget() == dialog && dialog->isVisible()) {
            act();
        } else if (attempts > 0) {
            // A single-shot timer fires once, so each miss arms a new one with one attempt less:
            // 200 attempts at 50 ms make the 10 s.
            whenModal(dialog, act, attempts - 1);
        } else {
            // 42 is neither Rejected (0) nor Accepted (1), so a caller that compares the result of
            // exec() sees that act never ran.
            dialog->done(42);
        }
    });
}

// Searches the whole subtree and compares the raw text, so a mnemonic's ampersand counts: "&OK"
// would match, "OK" would not. Null when no button fits.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    const QList<QPushButton *> buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *b : buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Each test builds its own AboutProgramm on the stack, so no dialog state passes from one to the
// next. Translators and the current directory belong to the whole process; the tests that change
// them undo it as soon as the dialog is constructed. A slot ending in _data supplies the rows for
// the slot it is named after, which QtTest runs once per row.
class TstAbout : public QObject
{
    Q_OBJECT

private slots:
    // The dialog is often the only window. By default, closing the last one asks the application
    // to quit, which could end an event loop that a later test still needs.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void contents()
    {
        AboutProgramm dlg;
        AboutProgrammProbe probe(&dlg);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Über dieses Programm"));
        QVERIFY(dlg.isModal());
        QVERIFY(!dlg.parentWidget());

        QTabWidget *tab = probe.tab();
        QCOMPARE(tab->count(), 3);
        QCOMPARE(tab->tabText(0), QStringLiteral("Über"));
        QCOMPARE(tab->tabText(1), QStringLiteral("Autoren"));
        QCOMPARE(tab->tabText(2), QStringLiteral("Lizenz"));
        QCOMPARE(tab->currentIndex(), 0);
        QCOMPARE(tab->widget(1), static_cast<QWidget *>(probe.authorText()));
        QCOMPARE(tab->widget(2), static_cast<QWidget *>(probe.licenseText()));

        QVERIFY(probe.topLabel()->font().bold());
        // A fresh QLabel gives the default size on this machine: the title may differ in weight,
        // not in size.
        QCOMPARE(probe.topLabel()->font().pointSizeF(), QLabel().font().pointSizeF());
        QCOMPARE(probe.topGraphic()->pixmap().size(), QSize(188, 82));
        QCOMPARE(probe.ok()->text(), QStringLiteral("&OK"));
        QVERIFY(probe.ok()->isDefault());
        // Looked up below the first page only, so a button of that name elsewhere in the dialog
        // would not do.
        QVERIFY(buttonWithText(tab->widget(0), QStringLiteral("Über Qt")));

        bool described = false;
        for (QLabel *l : tab->widget(0)->findChildren<QLabel *>())
            described = described || l->text() == QStringLiteral("Startprogramm für Vorlenta Merkanto");
        QVERIFY(described);
    }

    void title_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("title");
        QTest::newRow("shipped catalogue") << QStringLiteral(":/text/lorvane_de") << QStringLiteral("Merkanto");
        QTest::newRow("no catalogue") << QString() << QStringLiteral("Programm Title");
        QTest::newRow("catalogue without the entry")
            << QStringLiteral(LV_WIDGET_FIXTURES "/server_only.qm") << QStringLiteral("Programm Title");
    }

    void title()
    {
        QFETCH(QString, catalogue);
        QFETCH(QString, title);
        QTranslator translator;
        if (!catalogue.isEmpty()) {
            QVERIFY(translator.load(catalogue));
            QCoreApplication::installTranslator(&translator);
        }
        AboutProgramm dlg;
        // Taken out before the comparison, which returns from the function on failure. The label
        // still has to show what the constructor looked up. Without a catalogue nothing was
        // installed and this call changes nothing.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(AboutProgrammProbe(&dlg).topLabel()->text(), title);
    }

    // An edition's own lines, picture and credits; a medium whose files are
    // no image or no regular file keeps the built-in ones.
    void editionsOwn_data()
    {
        QTest::addColumn<bool>("filesUsable");
        QTest::newRow("edition's files") << true;
        QTest::newRow("a directory and no image in their place") << false;
    }

    void editionsOwn()
    {
        QFETCH(bool, filesUsable);
        QTemporaryDir medium;
        QVERIFY(medium.isValid());
        QVERIFY(QDir(medium.path()).mkpath(QStringLiteral("logos")));
        if (filesUsable) {
            QImage picture(40, 30, QImage::Format_ARGB32);
            picture.fill(Qt::blue);
            QVERIFY(picture.save(medium.filePath(QStringLiteral("logos/about-logo.png")), "PNG"));
            QFile credits(medium.filePath(QStringLiteral("logos/credits.html")));
            QVERIFY(credits.open(QIODevice::WriteOnly));
            // The two escaped bytes are ü in UTF-8; the check for "Jürgen" below fails if the
            // dialog decodes the file as anything else. The QFile closes at the end of this block,
            // so the text is on disk before the dialog is built.
            credits.write("<p>Sterndaten: J\xc3\xbcrgen Nord</p>");
        } else {
            // The name exists but is a directory, so a mere test for existence would not be enough
            // to fall back to the built-in credits.
            QVERIFY(QDir(medium.path()).mkpath(QStringLiteral("logos/credits.html")));
            QFile notAnImage(medium.filePath(QStringLiteral("logos/about-logo.png")));
            QVERIFY(notAnImage.open(QIODevice::WriteOnly));
            notAnImage.write("no picture");
        }
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(LV_WIDGET_FIXTURES "/edition_own.qm")));
        QCoreApplication::installTranslator(&translator);
        const QString before = QDir::currentPath();
        // The medium is the current directory only while the constructor runs, so the dialog has
        // to read its files then. Going back before the checks keeps a failed one from leaving
        // later tests in a directory that QTemporaryDir deletes.
        QVERIFY(QDir::setCurrent(medium.path()));
        AboutProgramm dlg;
        QVERIFY(QDir::setCurrent(before));
        QCoreApplication::removeTranslator(&translator);

        AboutProgrammProbe probe(&dlg);
        QCOMPARE(probe.topLabel()->text(), QStringLiteral("Sternkarte"));
        QStringList lines;
        for (QLabel *l : probe.tab()->widget(0)->findChildren<QLabel *>())
            lines << l->text();
        // Compares the complete list, in child order: an additional label on this page, even one
        // without text, fails the test.
        QCOMPARE(lines, (QStringList{QStringLiteral("Startprogramm der Sternkarte"), QStringLiteral("© 2026 Sternwarte Nord"),
                                     QStringLiteral("Das Logo zeichnete Jörg Ufer.")}));
        if (filesUsable) {
            QCOMPARE(probe.topGraphic()->pixmap().size(), QSize(40, 30));
            QCOMPARE(probe.authorText()->toPlainText(), QStringLiteral("Sterndaten: Jürgen Nord"));
        } else {
            QCOMPARE(probe.topGraphic()->pixmap().size(), QSize(188, 82));
            QVERIFY(probe.authorText()->toPlainText().contains(QStringLiteral("für")));
        }
    }

    void credits()
    {
        AboutProgramm dlg;
        QTextBrowser *authors = AboutProgrammProbe(&dlg).authorText();
        QVERIFY(authors->isReadOnly());
        const QString plain = authors->toPlainText();
        QVERIFY2(plain.contains(QStringLiteral("für")), qPrintable(plain));
        // A replacement character would show that some bytes were decoded with the wrong encoding.
        QVERIFY(!plain.contains(QChar::ReplacementCharacter));
        // The three credit blocks, one below the other.
        const qsizetype programming = plain.indexOf(QStringLiteral("Programmierung"));
        const qsizetype idea = plain.indexOf(QStringLiteral("Idee"));
        // Searched from "Idee" onwards, so an earlier mention of the word does not count as the
        // heading.
        const qsizetype icons = plain.indexOf(QStringLiteral("Icons"), idea);
        // Greater than 0 rules out both a missing word (-1) and one at the very start of the text.
        QVERIFY(programming > 0);
        QVERIFY(idea > programming);
        QVERIFY(icons > idea);
        QVERIFY(plain.count(QLatin1Char('@')) >= 2);

        // No links: neither in the document nor under the mouse.
        QVERIFY(!authors->document()->toHtml().contains(QLatin1String("href")));
        // anchorAt() depends on the layout, so the page is brought to the front and exposed before
        // the viewport is measured and probed in steps of 5 by 3 pixels.
        dlg.show();
        AboutProgrammProbe(&dlg).tab()->setCurrentIndex(1);
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QRect area = authors->viewport()->rect();
        for (int y = 0; y < area.height(); y += 3)
            for (int x = 0; x < area.width(); x += 5)
                QVERIFY2(authors->anchorAt(QPoint(x, y)).isEmpty(),
                         qPrintable(QStringLiteral("link at %1,%2").arg(x).arg(y)));
        for (QTextBlock b = authors->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isAnchor());
    }

    void licence()
    {
        AboutProgramm dlg;
        QTextEdit *licence = AboutProgrammProbe(&dlg).licenseText();
        QVERIFY(licence->isReadOnly());
        QCOMPARE(licence->lineWrapMode(), QTextEdit::FixedColumnWidth);
        QCOMPARE(licence->lineWrapColumnOrWidth(), 80);
        QVERIFY(licence->toPlainText().startsWith(QStringLiteral("                    GNU GENERAL PUBLIC LICENSE\n")));

        // Shown as plain text, line for line.
        QFile gpl(QStringLiteral(":/text/gpl"));
        QVERIFY(gpl.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = gpl.readAll().split('\n');
        // The text ends in a newline, so split() yields an empty last element: "a\r\nb\r\n" gives
        // "a\r", "b\r" and "". It is checked and removed here.
        QCOMPARE(lines.takeLast(), QByteArray());
        QTextDocument *doc = licence->document();
        // The document keeps an empty block after the final newline, hence one more than the
        // lines: 3 blocks for the 2 lines of that example.
        QCOMPARE(doc->blockCount(), lines.size() + 1);
        // Drops the one byte left before each newline, the carriage return of a CR LF file.
        // chopped(1) needs a line of at least one byte.
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(doc->findBlockByNumber(i).text(), QString::fromLatin1(lines.at(i).chopped(1)));

        // Typed text must not get in: the keys go straight to the widget, and the beginning has to
        // stay as it was.
        QTest::keyClicks(licence, QStringLiteral("xyz"));
        QVERIFY(licence->toPlainText().startsWith(QStringLiteral("                    GNU GENERAL")));
    }

    // OK, Escape and the window's close button all end the modal run.
    void leave_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK button") << QStringLiteral("ok");
        QTest::newRow("OK by keyboard") << QStringLiteral("enter");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("close button") << QStringLiteral("close");
    }

    void leave()
    {
        QFETCH(QString, how);
        AboutProgramm dlg;
        AboutProgrammProbe probe(&dlg);
        // Must be armed before exec(), which blocks until the dialog ends. Capturing by reference
        // is fine because the action runs inside that call, while the locals still exist.
        whenModal(&dlg, [&] {
            if (how == QLatin1String("ok"))
                QTest::mouseClick(probe.ok(), Qt::LeftButton);
            else if (how == QLatin1String("enter"))
                QTest::keyClick(&dlg, Qt::Key_Return);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.close();
        });
        dlg.show();
        const int result = dlg.exec();
        // All four ways count as Rejected, the OK button included, so the result does not tell
        // them apart. The 42 of whenModal fails here.
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
    }

    // Qt's about box opens above the dialog; closing it returns to the dialog.
    void aboutQt()
    {
        AboutProgramm dlg;
        QPushButton *button = buttonWithText(&dlg, QStringLiteral("Über Qt"));
        QVERIFY(button);
        QWidget *seenBox = nullptr;
        bool backToDialog = false;
        // Runs in two phases: close the message box once it is the active modal widget, then wait
        // for the dialog to be modal again and reject it. The function re-arms itself by
        // reference, so it must outlive the loop in exec(); attempts is copied because it belongs
        // to a call that has already returned.
        std::function<void(int)> poll = [&](int attempts) {
            QTimer::singleShot(50, &dlg, [&, attempts] {
                QWidget *modal = QApplication::activeModalWidget();
                if (!seenBox && modal && modal != &dlg && qobject_cast<QMessageBox *>(modal)) {
                    seenBox = modal;
                    modal->close();
                } else if (seenBox && modal == &dlg) {
                    backToDialog = true;
                    dlg.reject();
                    return;
                }
                if (attempts > 0)
                    poll(attempts - 1);
                else
                    dlg.done(42);
            });
        };
        whenModal(&dlg, [&] {
            // Polling starts before the click, since click() may not return until the message box
            // is closed, and only the poll closes it.
            poll(200);
            button->click();
        });
        dlg.show();
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        // Serves only as a mark that the box was seen; the pointer must not be followed, as the
        // box may be gone by now.
        QVERIFY(seenBox);
        QVERIFY(backToDialog);
    }
};

// QtTest finds the slots through the class's meta-object. As the class is declared in a .cpp, its
// moc output has to be included below.
QTEST_MAIN(TstAbout)
#include "tst_about.moc"
