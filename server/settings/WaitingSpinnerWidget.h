#pragma once
// A busy indicator: a ring of short rounded lines of which one, turning, is drawn in full colour
// and the ones behind it fade, with an optional text below. Hidden and stopped until started.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QTimer;

class WaitingSpinnerWidget : public QWidget
{
    Q_OBJECT
public:
    // An ordinary child widget.
    explicit WaitingSpinnerWidget(QWidget* parent = nullptr, bool centerOnParent = true,
                                  bool disableParentWhenSpinning = true);
    // A frameless window of its own with the given modality and a translucent background.
    WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent = nullptr, bool centerOnParent = true,
                         bool disableParentWhenSpinning = true);

    void setColor(const QColor& color) { m_color = color; }
    void setRoundness(double roundness);
    void setMinimumTrailOpacity(double percent) { m_minimumTrailOpacity = percent; }
    void setTrailFadePercentage(double percent) { m_trailFadePercentage = percent; }
    void setRevolutionsPerSecond(double revolutions);
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);
    void setText(const QString& text);
    void setFont(const QFont& font);
    void setFontColor(const QColor& color) { m_fontColor = color; }

    QColor color() const { return m_color; }
    double roundness() const { return m_roundness; }
    double minimumTrailOpacity() const { return m_minimumTrailOpacity; }
    double trailFadePercentage() const { return m_trailFadePercentage; }
    double revolutionsPersSecond() const { return m_revolutionsPerSecond; }
    int numberOfLines() const { return m_numberOfLines; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int innerRadius() const { return m_innerRadius; }
    QString text() const { return m_text; }
    QFont font() const { return m_font; }
    QColor fontColor() const { return m_fontColor; }
    bool isSpinning() const { return m_isSpinning; }
    int currentCounter() const { return m_currentCounter; }
    int timerInterval() const;

    // The colour of the line `distance` steps behind the leading one.
    static QColor lineColor(int distance, int lineCount, double trailFadePercentage, double minimumTrailOpacity,
                            const QColor& color);

public slots:
    void start();
    void stop();
    void rotate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void initialize();
    void updateSize();
    void updateTimer();
    void updatePosition();

    QColor m_color = Qt::black;
    double m_roundness = 100.0;
    double m_minimumTrailOpacity = 3.14159265358979323846;
    double m_trailFadePercentage = 80.0;
    double m_revolutionsPerSecond = 1.57079632679489661923;
    int m_numberOfLines = 20;
    int m_lineLength = 10;
    int m_lineWidth = 2;
    int m_innerRadius = 10;
    QString m_text;
    QFont m_font;
    QColor m_fontColor = Qt::black;
    bool m_centerOnParent;
    bool m_disableParentWhenSpinning;
    int m_currentCounter = 0;
    bool m_isSpinning = false;
    QTimer* m_timer = nullptr;
};
