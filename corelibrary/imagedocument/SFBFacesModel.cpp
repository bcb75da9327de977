/*
 * Keeps the editable faces of an image document in a map by id and tells views about each change
 * through signals. Detected faces come from the platform on construction and on reset, with ids
 * counting up from 0, while faces added by hand get ids counting down. Adding a face takes
 * startFaceCreation and then addEye for each eye, which share the id of the face in progress and
 * place the eye through moveEye. Readers get a list filtered by the current crop.
 */
#include "imagedocument/SFBFacesModel.h"

#include "document/ImageModel.h"
#include "imagedocument/LmvImage.h"

#include <QRectF>

namespace {

// The position (0, 0) stands for an eye not yet placed; one coordinate other than zero is enough
// to count as set.
bool eyeSet(const LMV_FACE& f, bool first)
{
    const int32_t* e = sfbface::eye(f, first);
    return e[0] != 0 || e[1] != 0;
}

} // namespace

bool SFBFace::isValid() const { return eyeSet(current, true) && eyeSet(current, false); }

SFBFacesModel::SFBFacesModel(LmvImage* image, QObject* parent) : QObject(parent), m_image(image)
{
    loadFromPlatform();
}

QLMVPlatform* SFBFacesModel::platform() const { return m_image ? m_image->platform() : nullptr; }

// Takes over only the four rectangle values, not the eyes. Both signals go out even when there is
// no platform or no face, so views can empty themselves.
void SFBFacesModel::loadFromPlatform()
{
    QLMVPlatform* p = platform();
    LMV_FACE_FD* found = nullptr;
    int count = 0;
    if (p && p->getFaceListFD(&found, &count) == 0 && found) {
        for (int i = 0; i < count; ++i) {
            SFBFace f;
            std::copy(found[i].rects, found[i].rects + 4, sfbface::rect(f.current));
            f.loaded = f.current;
            f.fromDetector = true;
            f.id = i;
            m_faces.insert(i, f);
        }
    }
    emit requestFacelistChange();
    emit facesUpdated(visibleLMVFaces());
}

void SFBFacesModel::reset()
{
    // Needed first, since loading only inserts or replaces: faces added by hand and surplus ids
    // would otherwise stay.
    m_faces.clear();
    loadFromPlatform();
}

void SFBFacesModel::setImageModel(ImageModel* model)
{
    if (model == m_imageModel)
        return;
    // Without this the previous model's crop changes would still refresh the list.
    if (m_imageModel)
        disconnect(m_imageModel, nullptr, this, nullptr);
    m_imageModel = model;
    if (model)
        connect(model, &ImageModel::requestCropChange, this, &SFBFacesModel::requestFacelistChange);
}

// Without a crop all faces are returned. With one, a face is kept if at least one eye lies inside;
// the eyes go through the view transform first because the crop rectangle is measured in the
// turned view.
QList<SFBFace> SFBFacesModel::faces() const
{
    QList<SFBFace> shown;
    const bool cropped = m_imageModel && m_imageModel->hasCrop();
    for (const SFBFace& f : m_faces) {
        if (cropped) {
            const QRectF crop = m_imageModel->cropRectFullRes();
            bool inside = false;
            for (bool first : {true, false}) {
                const int32_t* e = sfbface::eye(f.current, first);
                if (crop.contains(m_imageModel->viewTransform().map(QPointF(e[0], e[1])))) {
                    inside = true;
                    break;
                }
            }
            if (!inside)
                continue;
        }
        shown.append(f);
    }
    return shown;
}

// Built from the loaded values, so eyes moved since then do not show here. Words that are not
// copied stay zero.
QList<LMV_FACE> SFBFacesModel::visibleLMVFaces() const
{
    QList<LMV_FACE> out;
    for (const SFBFace& f : faces()) {
        LMV_FACE face{};
        face.words[0] = f.loaded.words[0];
        std::copy(sfbface::rect(f.loaded), sfbface::rect(f.loaded) + 4, sfbface::rect(face));
        face.words[5] = f.loaded.words[5];
        std::copy(sfbface::eye(f.loaded, true), sfbface::eye(f.loaded, true) + 4, sfbface::eye(face, true));
        out.append(face);
    }
    return out;
}

void SFBFacesModel::startFaceEdit(int id)
{
    auto it = m_faces.find(id);
    if (it != m_faces.end())
        it->edited = true;
}

// The rectangle and angle are derived from both eyes, so they are updated only once both are set.
// An unknown id is ignored without a signal.
void SFBFacesModel::moveEye(int id, bool firstEye, LMV_POINT point)
{
    auto it = m_faces.find(id);
    if (it == m_faces.end())
        return;
    int32_t* e = sfbface::eye(it->current, firstEye);
    e[0] = point.x;
    e[1] = point.y;
    if (it->isValid())
        QLMVPlatform::updateFaceRectAndAngle(&it->current);
    emit requestFaceChange(*it);
}

void SFBFacesModel::startFaceCreation()
{
    SFBFace f;
    // Counting down keeps new ids apart from those of detected faces, which count up.
    f.id = --m_lastNewId;
    f.edited = true;
    m_faces.insert(f.id, f);
    m_currentlyAddedFaceId = f.id;
    m_addingFaces = true;
    emit requestFaceCreationChange(true);
    emit requestFaceAdd(f);
}

// The first value says that the face is now complete, the second that the point was refused. Two
// good points give {false, false} and then {true, false}; a third gives {false, true}, as does a
// point inside another face's rectangle.
QPair<bool, bool> SFBFacesModel::addEye(LMV_POINT point)
{
    auto it = m_faces.find(m_currentlyAddedFaceId);
    if (!m_addingFaces || it == m_faces.end())
        return {false, true};
    for (const SFBFace& other : m_faces) {
        if (other.id == it->id)
            continue;
        const int32_t* r = sfbface::rect(other.current);
        if (QRectF(r[0], r[1], r[2], r[3]).contains(QPointF(point.x, point.y)))
            return {false, true};
    }
    if (!eyeSet(it->current, true)) {
        moveEye(it->id, true, point);
        return {false, false};
    }
    if (!eyeSet(it->current, false)) {
        moveEye(it->id, false, point);
        return {true, false};
    }
    return {false, true};
}

// The signal is sent even when no face has this id.
void SFBFacesModel::removeFace(int id)
{
    m_faces.remove(id);
    emit requestFaceDelete(id);
}
