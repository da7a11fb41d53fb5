// The baseline of the start-to-window figure: a bare Qt dialog with a label
// and a button, the least a Qt window of this kind costs. Given a plugin
// directory (LV_BENCH_PLUGINS), Qt looks only there, as the launcher on its
// medium does, so that both load the same plugins.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    const QString plugins = qEnvironmentVariable("LV_BENCH_PLUGINS");
    if (!plugins.isEmpty())
        QCoreApplication::setLibraryPaths({plugins});
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare Dialog"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Label")));
    layout->addWidget(new QPushButton(QStringLiteral("Button")));
    dialog.show();
    return QApplication::exec();
}
