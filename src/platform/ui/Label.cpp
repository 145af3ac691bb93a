#include "platform/ui/Label.h"

#include <QResizeEvent>

namespace vorq {

Label::Label(QWidget* parent)
    : QLabel(parent)
{
}

QSize Label::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    // Before the layout has given the label a width, Qt's guess stands.
    if (wordWrap() && testAttribute(Qt::WA_Resized) && width() > 0)
        hint.setHeight(heightForWidth(width()));
    return hint;
}

void Label::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // The height it needs follows the width it got.
    if (wordWrap() && event->oldSize().width() != event->size().width())
        updateGeometry();
}

} // namespace vorq
