#include "platform/ui/TextView.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vorq {

TextView::TextView(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // No margin inside the document: the document's top is the first line's
    // top, so an offset places the text itself, not an invisible border.
    document()->setDocumentMargin(0);
    // The offset moves the viewport inside the view; the view itself paints
    // the same background, so the whole rectangle reads as one text box.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void TextView::setText(const QString& text)
{
    setPlainText(text);
    // setPlainText scrolls back to the start; an offset that scrolls must hold.
    applyContentOffset();
}

QString TextView::text() const
{
    return toPlainText();
}

void TextView::setTextAlignment(Qt::Alignment alignment)
{
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(alignment);
    document()->setDefaultTextOption(option);

    // Paragraphs that carry an alignment of their own would ignore the
    // document's default; give them the new one too.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(alignment);
    cursor.mergeBlockFormat(format);
}

Qt::Alignment TextView::textAlignment() const
{
    return document()->defaultTextOption().alignment();
}

QPointF TextView::contentOffset() const
{
    return m_contentOffset;
}

void TextView::setContentOffset(const QPointF& offset)
{
    m_contentOffset = offset;
    applyContentOffset();
}

QSizeF TextView::sizeThatFits(const QSizeF& size) const
{
    // Measure a copy, so that the shown document keeps the width that the
    // widget gave it (the widget may not have been laid out yet).
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(document()->defaultFont());
    copy->setTextWidth(size.width());
    return QSizeF(size.width(), copy->size().height());
}

void TextView::applyContentOffset()
{
    const double y = m_contentOffset.y();
    const int top = y < 0 ? int(std::lround(-y)) : 0;
    const QMargins margins = viewportMargins();
    if (margins.top() != top)
        setViewportMargins(0, top, 0, 0);
    verticalScrollBar()->setValue(y > 0 ? int(std::lround(y)) : 0);
}

} // namespace vorq
