#pragma once
// An image view that shows one picture or plays a sequence of pictures (the
// direction arrow of the liveness challenge).
//
// Pictures are drawn scaled to fit the view, keeping their proportions,
// centred. While animating, the view cycles through animationImages, each
// shown for animationDuration / count seconds, and starts over without end;
// when not animating it shows image() (nothing, by default).
//
// alpha() is the view's opacity from 0.0 (invisible, still laid out) to 1.0;
// it does not start or stop the animation.
//
// A view whose form bounds its size on both sides (a screen's picture that
// may shrink where room is short) asks the layout for that largest size;
// other views ask for the size of the picture on screen.
//
// Thread safety: a widget; use it on the GUI thread only.

#include <QImage>
#include <QLabel>
#include <QList>

class QGraphicsOpacityEffect;
class QTimer;

namespace vorq {

class ImageView : public QLabel {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);

    // The still picture, shown while not animating.
    QImage image() const { return m_image; }
    void setImage(const QImage& image);

    QList<QImage> animationImages() const { return m_animationImages; }
    // Setting the pictures while animating restarts the cycle with them.
    void setAnimationImages(const QList<QImage>& images);

    // Seconds for one cycle through all pictures; 0 (the default) means
    // 1/30 second per picture.
    double animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(double seconds);

    // Does nothing without animationImages.
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    double alpha() const;
    void setAlpha(double alpha);

    // Which animation picture is on screen: its index, or -1 when not
    // animating. displayedImage() is the picture on screen (possibly null).
    int currentFrameIndex() const { return isAnimating() ? m_frameIndex : -1; }
    QImage displayedImage() const;

    // Milliseconds each animation picture stays on screen.
    int frameIntervalMs() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void advanceFrame();
    void showDisplayedImage();

    QImage m_image;
    QList<QImage> m_animationImages;
    double m_animationDuration = 0.0;
    int m_frameIndex = 0;
    QTimer* m_timer;
    QGraphicsOpacityEffect* m_opacity;
};

} // namespace vorq
