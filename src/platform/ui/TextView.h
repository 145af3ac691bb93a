#pragma once
// The read-only text view of the screens (the camera screen's instructions).
//
// It shows plain text, wraps it at the view's width and never shows scroll
// bars or a frame, so the view's own rectangle is the text's rectangle.
//
// Content offset: where the view looks into its text, in the view's points.
// A negative y moves the text down by -y (the space above it stays empty);
// a positive y scrolls the text up by y. The text wraps at the view's width,
// so there is nothing to scroll sideways: x is kept for the caller and does
// not move the text.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTextEdit>

namespace vorq {

class TextView : public QTextEdit {
    Q_OBJECT

public:
    explicit TextView(QWidget* parent = nullptr);

    // Plain text, never interpreted as markup.
    void setText(const QString& text);
    QString text() const;

    // Horizontal alignment of every paragraph, also of text set later.
    void setTextAlignment(Qt::Alignment alignment);
    Qt::Alignment textAlignment() const;

    QPointF contentOffset() const;
    void setContentOffset(const QPointF& offset);

    // The size the text needs when laid out within `size` (only its width
    // limits the layout); the height is the whole text's height.
    virtual QSizeF sizeThatFits(const QSizeF& size) const;

private:
    void applyContentOffset();

    QPointF m_contentOffset;
};

} // namespace vorq
