#pragma once
// How a corrected image is written: resizing, JPEG quality, output colour space, sharpening,
// bit depth and default resolution, plus the file-placement fields the family's desktop
// products share through "SaveSettings.xml".
#include "imageio/ImageIO.h"

#include <QSize>
#include <QString>
#include <QStringList>

class SaveSettings {
public:
    SaveSettings(); // toDefault, which reads the shared settings file

    // The folder that holds "SaveSettings.xml"; by default the family's shared folder under the
    // user's data location ("Corvantis/Lumivo Shared").
    static void setDataFolder(const QString& folder);
    static QString dataFolder();
    // The settings file path; the folder is created with its parents when missing.
    static QString pathForDataFile();

    void toDefault();
    void load();
    bool save() const;
    void makeEqualTo(const SaveSettings& other);

    QSize getScaledSize(int width, int height) const;
    float getJPEGQuality() const;
    void setJPEGQuality(float q);
    imageio::ColorSpaceRef createOutputColorSpace(const imageio::ColorSpaceRef& source,
                                                  const QString& profilePath) const;
    void disableOriginalColorSpace();
    void updateResolutionInDictionary(imageio::Properties& properties,
                                      imageio::Properties& tiffGroup) const;
    QStringList getSavedLocations() const;
    void setSavedLocations(const QStringList& folders);

    bool hasFixedJpegQuality() const { return _bFixedJpegQuality; }

    // The record's fields, in their order; setters store values unchanged.
    int iWhereMode = 0;           // 0 own folder, 1 first remembered folder
    bool bSubfolder = false;
    QString sSubfolder;
    int iNameTemplate = 0;
    int iOverwriteMode = 0;
    QString sPrefix;
    int iFileType = 0;            // 1 JPEG
    bool bResize = false;
    int iResizeMode = 0;          // see getScaledSize
    bool bShowDialog = true;
    QString sLastLocations;       // folders joined by ":"
    QString _selfFolder;
    int iColorSpace = 0;          // 0 sRGB, 1 ProPhoto, 2 Adobe RGB, 3..5 the source's or 0..2
    bool bSharpen = false;
    bool bAutoShapren = false;
    int iCustomW = 0;
    int iCustomH = 0;
    int iSharpen = 0;
    int depth = 0;                // 0: 8 bits per sample, 1: 16, other: the source's
    int iDefaultDPI = 0;          // below 1 means 72

private:
    bool _bFixedJpegQuality = false;
    float _fJpegQiality = 0.0f;   // 0.1 .. 1 when fixed
};
