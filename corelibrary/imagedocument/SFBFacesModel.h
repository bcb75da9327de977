#pragma once
// An editable list of an image's faces (face rectangle and two eye points each), loaded from the
// platform's face detector; a face editor adds faces eye by eye and moves eyes.

#include "parameters/LMVParams.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>

class ImageModel;
class LmvImage;
class QLMVPlatform;

struct LMV_POINT {
    int32_t x;
    int32_t y;
};

struct SFBFace {
    LMV_FACE current{};  // the face as edited
    LMV_FACE loaded{};   // the face as loaded
    bool edited = false;
    bool fromDetector = false;
    int32_t id = -1;     // -1: an empty face
    bool isEmpty() const { return id == -1; }
    // Both eye points of the current face are set.
    bool isValid() const;
};
Q_DECLARE_METATYPE(SFBFace)

// The parts of the platform's face record that the face list uses.
namespace sfbface {
inline int32_t* rect(LMV_FACE& f) { return f.words + 1; }            // x, y, width, height
inline const int32_t* rect(const LMV_FACE& f) { return f.words + 1; }
inline int32_t* eye(LMV_FACE& f, bool first) { return f.words + (first ? 7 : 9); }
inline const int32_t* eye(const LMV_FACE& f, bool first) { return f.words + (first ? 7 : 9); }
} // namespace sfbface

class SFBFacesModel : public QObject {
    Q_OBJECT
public:
    explicit SFBFacesModel(LmvImage* image, QObject* parent = nullptr);

    void loadFromPlatform();
    void reset();
    void setImageModel(ImageModel* model);
    // The faces shown: all, or with a crop only those with an eye inside it.
    QList<SFBFace> faces() const;
    SFBFace face(int id) const { return m_faces.value(id); }
    QList<LMV_FACE> visibleLMVFaces() const;
    bool isAddingFaces() const { return m_addingFaces; }
    int currentlyAddedFaceId() const { return m_currentlyAddedFaceId; }
    QLMVPlatform* platform() const;
    // Places the next eye of the face being added: (completed, rejected).
    QPair<bool, bool> addEye(LMV_POINT point);

public slots:
    void startFaceEdit(int id);
    void moveEye(int id, bool firstEye, LMV_POINT point);
    void endFaceEdit(int) {}
    void startFaceCreation();
    void endFaceCreation(int, bool) {}
    void removeFace(int id);

signals:
    void requestFacelistChange();
    void requestFaceChange(const SFBFace& face);
    void requestFaceAdd(const SFBFace& face);
    void requestFaceDelete(int id);
    void requestFaceCreationChange(bool adding);
    void facesUpdated(QList<LMV_FACE> faces);

private:
    LmvImage* m_image;
    QPointer<ImageModel> m_imageModel;
    QMap<int, SFBFace> m_faces;
    bool m_addingFaces = false;
    int m_currentlyAddedFaceId = -1;
    int m_lastNewId = -10;
};
