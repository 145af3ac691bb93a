#include "platform/ui/TextView.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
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
    connect(document(), &QTextDocument::contentsChanged, this, [this] { ++m_revision; });
}

void TextView::setText(const QString& text)
{
    if (text == toPlainText())
        return;
    setPlainText(text);
    fitFontToHeight();
    // setPlainText scrolls back to the start; an offset that scrolls must hold.
    applyContentOffset();
}

QString TextView::text() const
{
    return toPlainText();
}

void TextView::setTextAlignment(Qt::Alignment alignment)
{
    if (m_aligned && m_alignedRevision == m_revision && alignment == textAlignment())
        return;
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
    m_aligned = true;
    m_alignedRevision = m_revision;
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
    const QFont font = document()->defaultFont();
    const QTextOption::WrapMode wrapMode = document()->defaultTextOption().wrapMode();
    const qreal margin = document()->documentMargin();
    if (m_measured && m_measured->revision == m_revision && m_measured->width == size.width()
        && m_measured->wrapMode == wrapMode && m_measured->margin == margin && m_measured->font == font)
        return QSizeF(size.width(), m_measured->height);
    m_measured = Measured{m_revision, size.width(), font, wrapMode, margin, heightAt(font, size.width())};
    return QSizeF(size.width(), m_measured->height);
}

qreal TextView::heightAt(const QFont& font, qreal width) const
{
    // Measure a copy, so that the shown document keeps the width that the
    // widget gave it (the widget may not have been laid out yet).
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(font);
    copy->setTextWidth(width);
    return copy->size().height();
}

void TextView::setMinimumFontScale(double scale)
{
    m_minimumFontScale = std::clamp(scale, std::numeric_limits<double>::min(), 1.0);
    fitFontToHeight();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    fitFontToHeight();
}

void TextView::changeEvent(QEvent* event)
{
    // QTextEdit gives the document the new font; the fit starts from it.
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitFontToHeight();
}

void TextView::fitFontToHeight()
{
    const QFont full = font();
    QFont fitted = full;
    if (m_minimumFontScale < 1.0 && !toPlainText().isEmpty() && width() > 0
        && heightAt(full, width()) > height()) {
        // Steps of half a point, or of a pixel for a font sized in pixels.
        const bool inPoints = full.pointSizeF() > 0;
        const qreal size = inPoints ? full.pointSizeF() : qreal(full.pixelSize());
        const qreal step = inPoints ? 0.5 : 1.0;
        const qreal smallest = size * m_minimumFontScale;
        for (qreal candidate = size - step; candidate >= smallest - 1e-9; candidate -= step) {
            if (inPoints)
                fitted.setPointSizeF(candidate);
            else
                fitted.setPixelSize(int(candidate));
            if (heightAt(fitted, width()) <= height())
                break;
        }
    }
    if (document()->defaultFont() != fitted)
        document()->setDefaultFont(fitted);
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
