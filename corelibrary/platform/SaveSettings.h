#pragma once
// How a corrected image is written: resizing, JPEG quality, output colour space, sharpening,
// bit depth and default resolution, plus the file-placement fields the family's desktop
// products share through "SaveSettings.xml".
#include "imageio/ImageIO.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class SaveSettings {
public:
    SaveSettings(); // toDefault, which reads the shared settings file
    static std::unique_ptr<SaveSettings> init();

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

    // Output naming of the family's desktop products. The path for the `counter`-th output of
    // `inputPath`, or a null text when the folder is missing or cannot be made, or no name is free.
    QString getOutPath(const QString& inputPath, int counter) const;
    // What the naming template makes of `inputPath`; empty for a template without a pattern.
    QString getExampleString(const QString& inputPath) const;
    // The stored save location for the own-folder choice, else the first remembered folder; null
    // for none. Setting replaces a stored location only: nothing is stored while none is.
    QString saveLocation() const;
    void setSaveLocation(const QString& location);

    bool hasFixedJpegQuality() const { return _bFixedJpegQuality; }

    // The record's fields, in their order; setters store values unchanged.
    int iWhereMode() const { return _iWhereMode; }  // 0 own folder, 1 first remembered folder
    void setIWhereMode(int v) { _iWhereMode = v; }
    bool bSubfolder() const { return _bSubfolder; }
    void setBSubfolder(bool v) { _bSubfolder = v; }
    QString sSubfolder() const { return _sSubfolder; }
    void setSSubfolder(const QString& v) { _sSubfolder = v; }
    int iNameTemplate() const { return _iNameTemplate; }
    void setINameTemplate(int v) { _iNameTemplate = v; }
    int iOverwriteMode() const { return _iOverwriteMode; }
    void setIOverwriteMode(int v) { _iOverwriteMode = v; }
    QString sPrefix() const { return _sPrefix; }
    void setSPrefix(const QString& v) { _sPrefix = v; }
    int iFileType() const { return _iFileType; }  // 1 JPEG
    void setIFileType(int v) { _iFileType = v; }
    bool bResize() const { return _bResize; }
    void setBResize(bool v) { _bResize = v; }
    int iResizeMode() const { return _iResizeMode; }  // see getScaledSize
    void setIResizeMode(int v) { _iResizeMode = v; }
    bool bShowDialog() const { return _bShowDialog; }
    void setBShowDialog(bool v) { _bShowDialog = v; }
    QString sLastLocations() const { return _sLastLocations; }  // folders joined by ":"
    void setSLastLocations(const QString& v) { _sLastLocations = v; }
    int iColorSpace() const { return _iColorSpace; }  // 0 sRGB, 1 ProPhoto, 2 Adobe RGB, 3..5 the source's or 0..2
    void setIColorSpace(int v) { _iColorSpace = v; }
    bool bSharpen() const { return _bSharpen; }
    void setBSharpen(bool v) { _bSharpen = v; }
    bool bAutoShapren() const { return _bAutoShapren; }
    void setBAutoShapren(bool v) { _bAutoShapren = v; }
    int iCustomW() const { return _iCustomW; }
    void setICustomW(int v) { _iCustomW = v; }
    int iCustomH() const { return _iCustomH; }
    void setICustomH(int v) { _iCustomH = v; }
    int iSharpen() const { return _iSharpen; }
    void setISharpen(int v) { _iSharpen = v; }
    int depth() const { return _depth; }  // 0: 8 bits per sample, 1: 16, other: the source's
    void setDepth(int v) { _depth = v; }
    int iDefaultDPI() const { return _iDefaultDPI; }  // below 1 means 72
    void setIDefaultDPI(int v) { _iDefaultDPI = v; }

private:
    int _iWhereMode = 0;
    bool _bSubfolder = false;
    QString _sSubfolder;
    int _iNameTemplate = 0;
    int _iOverwriteMode = 0;
    QString _sPrefix;
    int _iFileType = 0;
    bool _bResize = false;
    int _iResizeMode = 0;
    bool _bShowDialog = true;
    QString _sLastLocations;
    QString _selfFolder;          // the stored save location; null while none is stored
    int _iColorSpace = 0;
    bool _bSharpen = false;
    bool _bAutoShapren = false;
    int _iCustomW = 0;
    int _iCustomH = 0;
    int _iSharpen = 0;
    int _depth = 0;
    int _iDefaultDPI = 0;
    bool _bFixedJpegQuality = false;
    float _fJpegQiality = 0.0f;   // 0.1 .. 1 when fixed
};
