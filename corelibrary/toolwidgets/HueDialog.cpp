/*
 * Builds a slider and a spin box over the same 0..360 range and links them so that each follows
 * the other, with the slider as the source of the result. The constructor lays out the controls,
 * sets the colours and the starting hue, and makes the connections last, so setting up triggers
 * none of them. Cancelling does not restore the starting hue, so a caller has to check the
 * dialog's result before using hue().
 */
#include "toolwidgets/HueDialog.h"

#include "toolwidgets/ColorSlider.h"
#include "toolwidgets/SpinBoxWrapper.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

// HueDialog owns this struct, while the widgets belong to the dialog as their Qt parent and are
// deleted with it. The pointers are null until setupUi has run.
struct HueDialog::Ui {
    QGridLayout* gridLayout = nullptr;
    QLabel* hueLabel = nullptr;
    ColorSlider* hueSlider = nullptr;
    SpinBoxWrapper* hueSpinBox = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* okButton = nullptr;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("HueDialog"));
        dialog->setAccessibleName(QStringLiteral("hueDialog"));
        dialog->resize(335, 106);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setHorizontalSpacing(16);

        hueLabel = new QLabel(dialog);
        hueLabel->setObjectName(QStringLiteral("hueLabel"));
        hueLabel->setAccessibleName(QStringLiteral("hueDialog/label"));
        gridLayout->addWidget(hueLabel, 0, 0);

        hueSlider = new ColorSlider(dialog);
        hueSlider->setObjectName(QStringLiteral("hueSlider"));
        hueSlider->setOrientation(Qt::Horizontal);
        // The slider takes the spare width; its vertical policy is carried over unchanged.
        hueSlider->setSizePolicy(QSizePolicy::Expanding, hueSlider->sizePolicy().verticalPolicy());
        hueSlider->setStyleSheet(QString());
        // The range must be in place before the hue is set: QSlider's default of 0..99 would clamp
        // a hue of 200 to 99.
        hueSlider->setRange(0, 360);
        gridLayout->addWidget(hueSlider, 0, 1);

        hueSpinBox = new SpinBoxWrapper(dialog);
        hueSpinBox->setObjectName(QStringLiteral("hueSpinBox"));
        hueSpinBox->setAccessibleName(QStringLiteral("hueDialog/hueSpinBox"));
        hueSpinBox->setFixedWidth(36);
        hueSpinBox->setFrame(false);
        hueSpinBox->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        hueSpinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
        hueSpinBox->setAccelerated(true);
        hueSpinBox->setRange(0, 360);
        hueSpinBox->setSpecialValueText(QString());
        gridLayout->addWidget(hueSpinBox, 0, 2);

        // Created without a parent, as addLayout below hands it to the grid.
        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(0);
        horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        cancelButton = new QPushButton(dialog);
        cancelButton->setObjectName(QStringLiteral("cancelButton"));
        cancelButton->setAccessibleName(QStringLiteral("hueDialog/cancelButton"));
        cancelButton->setFlat(false);
        cancelButton->setProperty("buttonType", QStringLiteral("tertiary"));
        horizontalLayout->addWidget(cancelButton);
        okButton = new QPushButton(dialog);
        okButton->setObjectName(QStringLiteral("okButton"));
        okButton->setAccessibleName(QStringLiteral("hueDialog/okButton"));
        okButton->setFlat(false);
        okButton->setProperty("buttonType", QStringLiteral("secondary"));
        horizontalLayout->addWidget(okButton);
        // The row spans the slider and spin box columns, and its expanding spacer pushes the
        // buttons to the right.
        gridLayout->addLayout(horizontalLayout, 1, 1, 1, 2);

        // Ui is not a QObject, so the texts go through HueDialog::tr and share the dialog's
        // translation context.
        dialog->setWindowTitle(HueDialog::tr("Select Hue"));
        hueLabel->setText(HueDialog::tr("Hue"));
        hueSpinBox->setSuffix(HueDialog::tr("\u00b0"));
        cancelButton->setText(HueDialog::tr("Cancel"));
        okButton->setText(HueDialog::tr("OK"));
        // Return then accepts, unless the Cancel button has the focus: push buttons in a dialog
        // are auto-default and take over.
        okButton->setDefault(true);
    }
};

HueDialog::HueDialog(int hue, QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui)
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    // If the resource cannot be opened, the dialog simply keeps the style it inherits.
    if (style.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromLatin1(style.readAll()));

    // Equal ends: the groove shows the whole hue circle.
    m_ui->hueSlider->setColorSpec(QColor::Hsl);
    m_ui->hueSlider->setColorRange(QColor::fromHsl(0, 255, 128), QColor::fromHsl(0, 255, 128));
    m_ui->hueSlider->setVariableComponent(ColorSlider::Hue);
    // The controls clamp a value outside 0..360.
    m_ui->hueSlider->setValue(hue);
    // A hue of 400 thus starts at 360 and reads back as 0, not 40, so a caller with wrapped hues
    // should reduce them first.
    m_ui->hueSpinBox->setValue(hue);

    // Both setters are quiet, so a change does not echo back.
    connect(m_ui->hueSlider, qOverload<int, bool>(&SliderWrapper::valueChanged), m_ui->hueSpinBox,
        &SpinBoxWrapper::setValue);
    // valueChanged is overloaded, so qOverload picks the (int, bool) form; the slider's setValue
    // takes the int and the flag is dropped.
    connect(m_ui->hueSpinBox, qOverload<int, bool>(&SpinBoxWrapper::valueChanged), m_ui->hueSlider,
        &SliderWrapper::setValue);
    connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Ui is complete only here, so the delete cannot move into the header.
HueDialog::~HueDialog() { delete m_ui; }

// Both ends of the slider are the same hue: 359 stays 359 and 360 becomes 0. The range has no
// negative values, so neither has the remainder.
int HueDialog::hue() const { return m_ui->hueSlider->value() % 360; }

ColorSlider* HueDialog::hueSlider() const { return m_ui->hueSlider; }
SpinBoxWrapper* HueDialog::hueSpinBox() const { return m_ui->hueSpinBox; }
QPushButton* HueDialog::okButton() const { return m_ui->okButton; }
QPushButton* HueDialog::cancelButton() const { return m_ui->cancelButton; }
