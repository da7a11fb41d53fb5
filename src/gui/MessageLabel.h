#pragma once

#include <QLabel>

namespace lv {

// A word-wrapped label that asks for the height its text needs at the width
// it was given. A plain QLabel asks for one line only, so a window that was
// sized for a short text cuts a longer one off at top and bottom; this one
// makes the window grow instead.
class MessageLabel : public QLabel
{
public:
    explicit MessageLabel(const QString &text, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool _placed = false; // given a width by its layout
};

} // namespace lv
