#pragma once
// A captioned folder field: the path with folder completion, a button that opens the folder
// chooser and one that shows the folder in the file browser. Every folder setting of a channel is
// edited through one.

#include <QString>
#include <QWidget>

class CustomLineEdit;
class QFileSystemModel;
class QLabel;
class QToolButton;

class FolderPathWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
public:
    explicit FolderPathWidget(QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);
    QString folderPath() const;
    void setFolderPath(const QString& path);
    QString defaultDirectory() const { return m_defaultDirectory; }
    // The folder the chooser starts in while the path field is empty.
    void setDefaultDirectory(const QString& directory) { m_defaultDirectory = directory; }
    // Show or hide (not disable) the two buttons.
    void setEnableShowFolder(bool enable);
    void setEnableSelectFolder(bool enable);
    bool hasError() const;
    void setHasError(bool hasError);

signals:
    void captionChanged(const QString& caption);
    void folderPathChanged(const QString& path);

private:
    void onTextChanged(const QString& text);
    void showFolder();
    void selectFolder();

    QString m_caption;
    QString m_defaultDirectory;
    QLabel* m_captionLabel;
    CustomLineEdit* m_lineEdit;
    QToolButton* m_selectButton;
    QToolButton* m_showButton;
    QFileSystemModel* m_model;
};
