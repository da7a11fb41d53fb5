#include "gui/AboutProgramm.h"

#include "core/ErrorLog.h"
#include "gui/Logo.h"
#include "gui/Png.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextDocument>
#include <QtMath>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Resource text as Latin-1, up to the first zero byte.
QString readLatin1Resource(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

// The edition's own picture or credits on the medium, else the built-in ones.
QPixmap smallLogo()
{
    const QPixmap own = lv::mediumLogo(QStringLiteral("logos/about-logo.png"));
    return own.isNull() ? lv::pngPixmap(QStringLiteral(":/images/small-logo")) : own;
}

QString credits()
{
    if (const std::optional<QString> own = lv::readLatin1File(QStringLiteral("logos/credits.html"), 256 * 1024))
        return QString::fromUtf8(own->toLatin1());
    return readLatin1Resource(QStringLiteral(":/text/authors"));
}

} // namespace

AboutProgramm::AboutProgramm()
    : QDialog(nullptr, Qt::WindowFlags())
{
    setWindowTitle(QStringLiteral("Über dieses Programm"));
    setModal(true);

    _ok = new QPushButton(QStringLiteral("&OK"));
    _ok->setDefault(true);
    connect(_ok, &QPushButton::clicked, this, &AboutProgramm::closeForm);

    _layoutTop = new QHBoxLayout;
    _topGraphic = new QLabel;
    _topGraphic->setPixmap(smallLogo());
    _topGraphic->setAccessibleName(tr("Programm Title"));
    _topLabel = new QLabel(tr("Programm Title"));
    _topLabel->setWordWrap(true);
    QFont bold = _topLabel->font();
    bold.setBold(true);
    _topLabel->setFont(bold);
    _layoutTop->addWidget(_topGraphic, 0);
    _layoutTop->addWidget(_topLabel, 1);

    _tab = new QTabWidget;
    _aboutWidget = new QWidget;
    _aboutLayout = new QVBoxLayout;
    // The edition's own lines where its catalogue has them.
    _label1 = new QLabel(tr("Startprogramm für Vorlenta Merkanto"));
    _label2 = new QLabel(tr("© 2007 Torsten Wendlandt"));
    _label3 = new QLabel(tr("Das Logo stammt vom Vorlenta-Verlag. Herzlichen Dank für "
                            "die freundliche Genehmigung, es zu verwenden."));
    _aboutLayout->addStretch(1);
    _aboutLayout->addWidget(_label1, 0);
    _aboutLayout->addWidget(_label2, 0);
    _aboutLayout->addWidget(_label3, 0);
    _aboutLayout->addStretch(3);
    auto *_qtLayout = new QHBoxLayout;
    auto *_aboutQt = new QPushButton(QStringLiteral("Über Qt"), this);
    connect(_aboutQt, &QPushButton::clicked, qApp, &QApplication::aboutQt);
    _qtLayout->addStretch(3);
    _qtLayout->addWidget(_aboutQt, 0);
    _aboutLayout->addLayout(_qtLayout, 0);
    _aboutWidget->setLayout(_aboutLayout);
    _tab->addTab(_aboutWidget, QStringLiteral("Über"));

    _authorText = new QTextBrowser;
    _authorText->setReadOnly(true);
    _authorText->setHtml(credits());
    _tab->addTab(_authorText, QStringLiteral("Autoren"));

    _licenseText = new QTextEdit;
    _licenseText->setReadOnly(true);
    _licenseText->setLineWrapMode(QTextEdit::FixedColumnWidth);
    _licenseText->setLineWrapColumnOrWidth(80);
    // The licence is laid out for a fixed-pitch font; and the 80 columns must
    // fit, or Qt wraps at the narrower widget instead.
    _licenseText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _licenseText->setMinimumWidth(
        QFontMetrics(_licenseText->font()).horizontalAdvance(QString(81, QLatin1Char('M')))
        + _licenseText->verticalScrollBar()->sizeHint().width()
        + 2 * _licenseText->frameWidth()
        + 2 * qCeil(_licenseText->document()->documentMargin()));
    _licenseText->setPlainText(readLatin1Resource(QStringLiteral(":/text/gpl")));
    _tab->addTab(_licenseText, QStringLiteral("Lizenz"));

    _layoutButton = new QHBoxLayout;
    _layoutButton->addStretch(1);
    _layoutButton->addWidget(_ok, 0);
    _layoutButton->addStretch(1);

    _layoutAll = new QVBoxLayout(this);
    _layoutAll->addLayout(_layoutTop, 0);
    _layoutAll->addWidget(_tab, 0);
    _layoutAll->addLayout(_layoutButton, 0);
}

AboutProgramm::~AboutProgramm() = default;

void AboutProgramm::closeForm()
{
    QCloseEvent event;
    QApplication::sendEvent(this, &event);
}
