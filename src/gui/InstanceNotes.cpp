#include "gui/InstanceNotes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

// The notes' texts stand under the window's context in the catalogue.
namespace lv {

void tellAlreadyRunning()
{
    const QString text = QCoreApplication::translate(
        "LvWindow", "Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Information,
                    QCoreApplication::translate("LvWindow", "Window Title"), text, QMessageBox::Ok);
    QTimer::singleShot(10000, &box, &QMessageBox::accept);
    box.exec();
}

bool startWithoutInstanceLock()
{
    const QString text = QCoreApplication::translate(
        "LvWindow",
        "Es wurde kein sicherer Ort für die Sperre gefunden, mit der das Programm einen zweiten "
        "Start erkennt: Das dafür vorgesehene Verzeichnis gehört einem anderen Benutzer oder ist "
        "nicht privat. Ein zweiter Start würde daher nicht bemerkt und könnte den ersten stören.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("LvWindow", "Window Title"),
                    text);
    QPushButton *start = box.addButton(QCoreApplication::translate("LvWindow", "&Trotzdem starten"),
                                       QMessageBox::AcceptRole);
    QPushButton *quit =
        box.addButton(QCoreApplication::translate("LvWindow", "&Beenden"), QMessageBox::RejectRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == start;
}

} // namespace lv
