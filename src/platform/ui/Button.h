#pragma once
// The screens' button: a title and/or an icon over a "layer" that may be
// filled, framed and rounded, drawn by the button itself so that the colours
// the styling sets are exactly the colours on screen.
//
// - titleColor: the colour of the title in the normal state; an invalid
//   colour means the palette's button-text colour.
// - layerBackgroundColor: the fill; invalid means none (transparent).
// - layerBorderColor / layerBorderWidth: the frame; no frame when the width
//   is 0 or the colour invalid.
// - layerCornerRadius: rounding of the corners, at most half the height.
// - clipsToBounds: the icon and title are clipped to the rounded shape.
//
// A pressed button is shaded; a disabled one is drawn faded. The icon is drawn
// as it is (setImageTintColor() tints it beforehand).
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QColor>
#include <QPushButton>

namespace vorq {

class Button : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
    Q_PROPERTY(QColor layerBackgroundColor READ layerBackgroundColor WRITE setLayerBackgroundColor)
    Q_PROPERTY(QColor layerBorderColor READ layerBorderColor WRITE setLayerBorderColor)
    Q_PROPERTY(double layerBorderWidth READ layerBorderWidth WRITE setLayerBorderWidth)
    Q_PROPERTY(double layerCornerRadius READ layerCornerRadius WRITE setLayerCornerRadius)
    Q_PROPERTY(bool clipsToBounds READ clipsToBounds WRITE setClipsToBounds)

public:
    explicit Button(QWidget* parent = nullptr);

    // The colour the title is drawn in (never invalid).
    QColor titleColor() const;
    void setTitleColor(const QColor& color);

    QColor layerBackgroundColor() const { return m_fill; }
    void setLayerBackgroundColor(const QColor& color);
    QColor layerBorderColor() const { return m_borderColor; }
    void setLayerBorderColor(const QColor& color);
    double layerBorderWidth() const { return m_borderWidth; }
    void setLayerBorderWidth(double width);
    double layerCornerRadius() const { return m_cornerRadius; }
    void setLayerCornerRadius(double radius);
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_titleColor;
    QColor m_fill;
    QColor m_borderColor;
    double m_borderWidth = 0.0;
    double m_cornerRadius = 0.0;
    bool m_clipsToBounds = false;
};

} // namespace vorq
