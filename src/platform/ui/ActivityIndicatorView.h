#pragma once
// The busy indicator of the screens: a ring of spokes whose brightness turns
// while it animates.
//
// hidesWhenStopped (true by default): the view is hidden while stopped and
// shown by startAnimating(). color: the spokes' colour; without one (the
// default) the spokes are light over a dark background and dark over a light
// one, so the indicator stays visible whatever colour a screen is given.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QColor>
#include <QWidget>

class QTimer;

namespace vorq {

class ActivityIndicatorView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(bool hidesWhenStopped READ hidesWhenStopped WRITE setHidesWhenStopped)

public:
    explicit ActivityIndicatorView(QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    QColor color() const { return m_color; }
    // The colour the spokes are drawn in.
    QColor effectiveColor() const;
    void setColor(const QColor& color);

    bool hidesWhenStopped() const { return m_hidesWhenStopped; }
    void setHidesWhenStopped(bool hides);

    QSize sizeHint() const override { return {37, 37}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    QColor m_color;
    bool m_hidesWhenStopped = true;
    int m_phase = 0;
};

} // namespace vorq
