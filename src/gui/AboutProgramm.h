#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTextEdit;
class QVBoxLayout;
class QWidget;

class AboutProgramm : public QDialog
{
    Q_OBJECT

public:
    AboutProgramm();
    ~AboutProgramm() override;

private slots:
    void closeForm();

private:
    friend class AboutProgrammProbe;

    QVBoxLayout *_layoutAll;
    QHBoxLayout *_layoutButton;
    QHBoxLayout *_layoutTop;
    QLabel *_topGraphic;
    QLabel *_topLabel;
    QTextEdit *_licenseText;
    QTextBrowser *_authorText;
    QWidget *_aboutWidget;
    QVBoxLayout *_aboutLayout;
    QLabel *_label1;
    QLabel *_label2;
    QLabel *_label3;
    QTabWidget *_tab;
    QPushButton *_ok;
};
