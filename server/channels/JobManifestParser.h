#pragma once
// Job manifests: a text of "key:value" header lines, then "job_images:" and one image path (file
// or folder) per line up to ":end_of_job". The parser turns one into a JobConfiguration and a
// list of error texts; a target channel queues the configuration's files as one batch.

#include <QFlags>
#include <QSet>
#include <QString>
#include <QStringList>

struct JobConfiguration
{
    bool includeSubfolders = true;
    int outputMode = 2;      // 2 the corrected images replace the originals, 0 they go to outputFolder
    QString outputFolder;
    int originalsMode = 3;   // 3 left, 2 deleted, 0 moved to originalsFolder
    QString originalsFolder;
    QString channelName;
    QStringList files;
    // Listed paths that name no supported image (a text file, a device): left out of `files`, for
    // the channel to name in its log.
    QStringList skippedFiles;
    // What a listed folder holds that the listing does not take, for the channel to name: links
    // inside it or its subfolders (only a link the manifest names itself is taken), and folders
    // below its subfolders, which are not entered (named once each, not file by file).
    QStringList skippedLinks;
    QStringList skippedDeepFolders;
    QString finishFile;
    QString presetGroup;
    QString presetName;
    bool sceneDetection = false;
    int duplicateTimeLimit = 0;   // seconds
};

class JobManifestParser
{
public:
    enum class Requirement : int {
        RequirePreset = 0x01,
        RequireFiles = 0x02,
        RequireExistingPaths = 0x04,
        RequireSupportedFormats = 0x08,
        RequireChannelName = 0x10,
    };
    Q_DECLARE_FLAGS(Requirements, Requirement)

    JobManifestParser(const QString& manifestPath, Requirements requirements = Requirements());
    ~JobManifestParser();

    // Parses this text instead of reading the file (manifests received as text).
    void setFileContent(const QString& text) { m_content = text; }
    bool parse();

    QStringList errors;
    JobConfiguration configuration;

private:
    bool readText(QString& text);
    // A relative path of a manifest file, taken from the manifest's folder.
    QString anchored(const QString& path) const;
    void readHeader(const QString& line);
    void resolvePaths(const QStringList& listed);
    void noteLeftOut(const QString& folder, bool withFolderLinks);
    // Drops the notes of what is taken after all; `taken` holds the canonical paths of the folders read.
    void forgetNotesOfTakenPaths(QSet<QString> taken);
    void check();

    QString m_path;
    QString m_content;
    Requirements m_requirements;
    bool m_failed = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(JobManifestParser::Requirements)
