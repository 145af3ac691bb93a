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
// Font scale: with a minimum font scale below 1, a text that does not fit the
// view's height at the view's font is laid out at the largest smaller size
// that fits, down to that fraction of the font's size (a short screen then
// shows its instruction smaller, but whole). The view's font() stays as set;
// the text's font is the document's default font.
//
// The camera screen sets its text and centres it on every camera frame,
// mostly to what it already is: setting the same text again, the same
// alignment again, and measuring the same text at the same width are cheap
// and leave the document and its layout alone.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTextEdit>
#include <QTextOption>

#include <optional>

namespace vorq {

class TextView : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(double minimumFontScale READ minimumFontScale WRITE setMinimumFontScale)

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

    // 1 (the default) keeps the font's size whatever the height; values are
    // kept within (0, 1].
    double minimumFontScale() const { return m_minimumFontScale; }
    void setMinimumFontScale(double scale);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyContentOffset();
    // Gives the text the largest font the minimum scale allows that fits the
    // view's height.
    void fitFontToHeight();
    qreal heightAt(const QFont& font, qreal width) const;

    QPointF m_contentOffset;
    double m_minimumFontScale = 1.0;
    // Counts the document's changes of text or format.
    quint64 m_revision = 0;
    // The revision at which every paragraph was given the current alignment.
    quint64 m_alignedRevision = 0;
    bool m_aligned = false;
    // The latest measurement and what it was made for.
    struct Measured {
        quint64 revision = 0;
        qreal width = -1;
        QFont font;
        QTextOption::WrapMode wrapMode = QTextOption::WordWrap;
        qreal margin = 0;
        qreal height = 0;
    };
    mutable std::optional<Measured> m_measured;
};

} // namespace vorq
