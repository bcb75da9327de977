// The cloud editors against a local HTTPS service: the key check with answers of 200, 401, late
// and never, the background image checks, its upload and what a save keeps of it; and that the
// key appears in no log line, tool tip or drawn field.

#include "channels/WatchChannel.h"
#include "cloud/CloudImageUploaderDownloader.h"
#include "settings/CloudApiKeyWidget.h"
#include "settings/CustomLineEdit.h"
#include "settings/ToolsCloudWidget.h"
#include "support/LocalCloudService.h"
#include "support/SettingsTestSupport.h"
#include "widgets/FileChooser.h"

#include <QBuffer>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace settingstest;
using Answer = HttpsTestServer::Answer;
using Result = CloudApiKeyWidget::ApiValidationResult;

namespace {

// Adds typing and status reading to the local service fixture. Text is entered as key events, not
// with setText(), so the field's own filtering of typed characters takes part in the tests.
class CloudService : public LocalCloudService
{
protected:
    void type(CloudApiKeyWidget& editor, const QString& text)
    {
        QTest::keyClicks(editor.findChild<QLineEdit*>(QStringLiteral("apiKeyLineEdit")), text);
    }
    QString status(CloudApiKeyWidget& editor)
    {
        return editor.findChild<QLabel*>(QStringLiteral("apiKeyStatusLabel"))->text();
    }
};

TEST_F(CloudService, AFreshKeyEditorIsValidAndShowsNoState)
{
    CloudApiKeyWidget editor;
    EXPECT_EQ(editor.validate(), "");
    // Just the bare prefix: the hint to add a key belongs to a field that has been cleared, as a
    // later test shows.
    EXPECT_EQ(status(editor), "Key status:");
    QSignalSpy validated(&editor, &CloudApiKeyWidget::apiKeyValidated);
    WatchChannel channel;
    editor.readChannel(&channel);
    EXPECT_EQ(validated.count(), 0);   // the text did not change
    EXPECT_EQ(editor.apiValidationResult(), Result::NoKey);
}

TEST_F(CloudService, AKeyTheServiceAcceptsIsActive)
{
    // Scripted before any typing, because a typed key starts the check without a further click.
    server->script("/v2/presets", {Answer::json("[]")});
    CloudApiKeyWidget editor;
    QSignalSpy validated(&editor, &CloudApiKeyWidget::apiKeyValidated);
    type(editor, "k");
    // Read right after the key event with no waiting: the state must already block saving before
    // the service has answered.
    EXPECT_EQ(editor.apiValidationResult(), Result::InProgress);
    EXPECT_EQ(editor.validate(), "Please wait for API key verification to complete.");
    EXPECT_TRUE(status(editor).contains("Key verification in progress..."));
    ASSERT_TRUE(waitUntil([&] { return editor.apiValidationResult() != Result::InProgress; }));
    EXPECT_EQ(editor.apiValidationResult(), Result::Valid);
    EXPECT_EQ(editor.validate(), "");
    EXPECT_TRUE(status(editor).contains("<span style=\"color: #03C7A7;\">Active</span>"));
    // One typed character gives two signals: false while the key is still unproven, then true when
    // the 200 arrives.
    ASSERT_EQ(validated.count(), 2);
    EXPECT_FALSE(validated.at(0).at(0).toBool());
    EXPECT_TRUE(validated.at(1).at(0).toBool());

    const QList<HttpsTestServer::Request> requests = server->requestsTo("/v2/presets");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("x-api-key"), "k");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    // The expected address goes through the same helper that adds the client parameter, so the
    // test does not spell that parameter out. The limit of 1 is part of the expected request.
    EXPECT_EQ(server->url(QString::fromLatin1(requests[0].target)),
              CloudImageUploaderDownloader::appendClientParam(server->url("/v2/presets?limit=1")));
}

TEST_F(CloudService, RefusedAndUnansweredChecksBlockSaving)
{
    // One service answer with the state and message it must lead to. 401 and 403 are verdicts on
    // the key, so it counts as invalid; a closed connection or a 503 says nothing about the key
    // and counts as an unreachable server. Both states block saving, with different messages.
    struct Case {
        Answer answer;
        Result result;
        const char* message;
    };
    const Case cases[] = {
        {Answer::json(R"({"error":"unknown key"})", 401), Result::Invalid, "API key is not valid."},
        {Answer::json("{}", 403), Result::Invalid, "API key is not valid."},
        {Answer::closeConnection(), Result::ServerUnreachable, "Cannot reach Veyra server to verify API key."},
        {Answer::json("{}", 503), Result::ServerUnreachable, "Cannot reach Veyra server to verify API key."},
    };
    for (const Case& c : cases) {
        server->script("/v2/presets", {c.answer});
        // A new editor for each case, so the state left by the previous answer cannot satisfy the
        // wait below.
        CloudApiKeyWidget editor;
        type(editor, "abc");
        ASSERT_TRUE(waitUntil([&] { return editor.apiValidationResult() != Result::InProgress; }));
        EXPECT_EQ(editor.apiValidationResult(), c.result) << c.message;
        EXPECT_EQ(editor.validate(), c.message);
    }
}

TEST_F(CloudService, AnAnswerThatNeverComesKeepsTheCheckRunning)
{
    server->script("/v2/presets", {Answer::stall()});
    CloudApiKeyWidget editor;
    type(editor, "abc");
    // Processes events for half a second, so the check gets a real chance to end; the unanswered
    // request must leave it in progress.
    pump(500);
    EXPECT_EQ(editor.apiValidationResult(), Result::InProgress);
    EXPECT_EQ(editor.validate(), "Please wait for API key verification to complete.");
    // Clearing the key ends the matter: an empty key never blocks saving.
    editor.findChild<QLineEdit*>()->clear();
    // No waiting here: clearing the field must change the state at once, although the stalled
    // request is still open.
    EXPECT_EQ(editor.apiValidationResult(), Result::NoKey);
    EXPECT_TRUE(status(editor).contains("Add an API key to use AI Tools"));
    EXPECT_EQ(editor.validate(), "");
}

TEST_F(CloudService, ALateAnswerAboutAnOlderKeyDecidesNothing)
{
    // The first check (key "a") is answered late with 200; the second (key "ab") at once with 401.
    server->script("/v2/presets", {[] {
                                        Answer late = Answer::json("[]");
                                        // Long enough for the second check to be sent and refused
                                        // before this answer goes out.
                                        late.delayMs = 700;
                                        return late;
                                    }(),
                                    Answer::json("{}", 401)});
    CloudApiKeyWidget editor;
    type(editor, "a");
    // The scripted answers are handed out in the order of the requests, so the first request must
    // have reached the server before more is typed. Otherwise the late 200 could go to the check
    // of "ab".
    ASSERT_TRUE(waitUntil([&] { return server->requestsTo("/v2/presets").size() == 1; }));
    type(editor, "b");
    ASSERT_TRUE(waitUntil([&] { return server->requestsTo("/v2/presets").size() == 2; }));
    // The second check carries the whole text of the field, not just the new character.
    EXPECT_EQ(server->requestsTo("/v2/presets")[1].header("x-api-key"), "ab");
    ASSERT_TRUE(waitUntil([&] { return editor.apiValidationResult() == Result::Invalid; }));
    pump(1200);   // the late 200 for "a" arrives meanwhile
    // If the editor took answers without regard to the key they belong to, the 200 for "a" would
    // turn this refused "ab" into a valid key.
    EXPECT_EQ(editor.apiValidationResult(), Result::Invalid);
    EXPECT_EQ(editor.validate(), "API key is not valid.");
}

TEST_F(CloudService, OnlyLowerCaseLettersAndDigitsCanBeTyped)
{
    server->script("/v2/presets", {Answer::stall()});
    CloudApiKeyWidget editor;
    // Of the seven characters only c and 9 get through; the capitals A and B and the signs -, _
    // and ! are dropped one by one, without refusing the rest.
    type(editor, "AB-c_9!");
    EXPECT_EQ(editor.apiKey(), "c9");
}

TEST_F(CloudService, TheKeyStaysSecret)
{
    // A refusal is scripted because it also produces an error message and a status text, two more
    // places where the key could turn up.
    server->script("/v2/presets", {Answer::json("{}", 401)});
    // Created before the editor, so that lines logged while it is built and while the key is typed
    // are captured too.
    cloudtest::LogCapture log;
    const QString key = QStringLiteral("s3cr3tkey42");
    CloudApiKeyWidget editor;
    editor.show();
    auto* field = editor.findChild<QLineEdit*>(QStringLiteral("apiKeyLineEdit"));
    type(editor, key);
    ASSERT_TRUE(waitUntil([&] { return editor.apiValidationResult() == Result::Invalid; }));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // displayText() is what the field draws. In password mode it returns mask characters, while
    // text() would still return the key.
    EXPECT_FALSE(field->displayText().contains(key));
    for (QWidget* w : editor.findChildren<QWidget*>())
        EXPECT_FALSE(w->toolTip().contains(key)) << w->objectName().toStdString();
    EXPECT_FALSE(editor.validate().contains(key));
    EXPECT_FALSE(status(editor).contains(key));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

// ---- Background images ------------------------------------------------------------------------

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    // Writes to memory instead of a file, so the checks get genuine encoded image data and the
    // caller chooses the name separately.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Checks bytes and file name together without an editor or a service; an empty message means that
// the image is accepted.
TEST(BackgroundImageCheckTest, RefusesWhatTheServiceWouldNotTake)
{
    // Valid JPEG data used under several names: a.bmp and noSuffix are refused for the name alone,
    // while photo.JPEG passes because the suffix is compared without regard to case.
    const QByteArray small = encoded(QImage(40, 20, QImage::Format_RGB32), "JPG");
    QImage wide(6000, 100, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it gives the encoder defined content.
    wide.fill(Qt::gray);
    // Exactly 5000 pixels on the long side is still allowed, while the 6000 of the wide image is
    // not.
    QImage edge(5000, 10, QImage::Format_RGB32);
    edge.fill(Qt::gray);
    QByteArray exactLimit = encoded(QImage(8, 8, QImage::Format_RGB32), "PNG");
    // Pads a small PNG with zero bytes up to exactly MaxImageBytes. The image itself stays
    // readable because the padding follows its end, so only the size is put to the test: this
    // length passes, and one byte more is refused.
    exactLimit.append(QByteArray(int(ToolsCloudWidget::MaxImageBytes) - exactLimit.size(), '\0'));
    QByteArray tooLarge = exactLimit + QByteArray(1, '\0');
    struct Case {
        QByteArray bytes;
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {QByteArray(), "a.png", "Background image file is empty. Please upload a valid image file."},
        {small, "a.bmp", "Unsupported background image format. Supported formats are PNG and JPEG."},
        {small, "noSuffix", "Unsupported background image format. Supported formats are PNG and JPEG."},
        {tooLarge, "big.png",
         "Background image is too large. Maximum file size is 30 MB. Please upload a smaller image."},
        {encoded(wide, "JPG"), "wide.jpg",
         "Background image resolution is too large. Maximum long side resolution is 5,000 px. Please upload a "
         "smaller image."},
        {exactLimit, "limit.png", ""},
        {encoded(edge, "PNG"), "edge.PNG", ""},
        {small, "photo.JPEG", ""},
        {QByteArray("not an image"), "broken.jpg", ""},   // undecodable bytes pass
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolsCloudWidget::validateBgImageData(c.bytes, c.name), c.message) << c.name;
}

// Fixture for the background image tests. It answers the file chooser without a dialog and records
// each request, and it scripts the two steps of an upload on the local service.
class BackgroundUpload : public CloudService
{
protected:
    void SetUp() override
    {
        CloudService::SetUp();
        // The answer is read when the chooser is called, not when this is installed, so a test may
        // set it at any time before it clicks upload.
        FileChooser::setAnswerer([this](const FileChooser::Request& r) {
            requests.append(r);
            return answer;
        });
    }
    void TearDown() override
    {
        // The installed function captures this fixture, so it must be removed before the fixture
        // is destroyed; a later chooser call would otherwise use a dangling pointer.
        FileChooser::setAnswerer({});
        CloudService::TearDown();
    }
    void scriptUpload(const char* fileKey = "bg-key-1")
    {
        // The first reply only names a place to store the image and the key it will have; the
        // image bytes then go to that place. The address points back to this server, so both steps
        // stay local and can be counted.
        server->script("/v2/upload", {Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"%2"})")
                                                       .arg(server->url("/storage/put"), QLatin1String(fileKey))
                                                       .toUtf8())});
        server->script("/storage/put", {Answer::bytes("")});
    }
    QString photoFile(const char* name = "photo.jpg")
    {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cloudtest::photoBytes());
        return path;
    }
    void imageMode(ToolsCloudWidget& editor)
    {
        QTest::mouseClick(editor.findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton")), Qt::LeftButton);
        // The order of the entries matters to these tests: 0 is plain removal, 1 a solid colour
        // and 2 an image.
        editor.findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->setCurrentIndex(2);
    }
    void upload(ToolsCloudWidget& editor)
    {
        QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("uploadImageButton")), Qt::LeftButton);
    }

    QTemporaryDir dir;
    QList<FileChooser::Request> requests;
    // The path the next file choice returns.
    QString answer;
};

TEST_F(BackgroundUpload, AnUploadedImageIsSavedWithKeyNameBytesAndTime)
{
    scriptUpload();
    WatchChannel channel;
    // Differs from the key of the source set below, so the request header shows which of the two
    // was used.
    channel.setCloudApiKey(QStringLiteral("chankey"));
    ToolsCloudWidget editor;
    editor.show();
    editor.readChannel(&channel);
    editor.setApiKeySource([] { return QStringLiteral("fieldkey"); });
    imageMode(editor);
    // Choosing image mode is not enough: without an image, saving is refused.
    EXPECT_EQ(editor.validate(), "Please upload a background image.");
    answer = photoFile();
    QSignalSpy finished(&editor, &ToolsCloudWidget::uploadFinished);
    // One second of slack keeps the later comparison true even if the stored time has lost its
    // fraction of a second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    upload(editor);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].caption, "Select Background Image");
    EXPECT_TRUE(editor.findChild<QWidget*>(QStringLiteral("uploadingContainer"))->isVisible());
    // Checked before any waiting, while the upload is still running: a save at this moment would
    // have no file key to store.
    EXPECT_EQ(editor.validate(), "Please wait for the background image upload to complete.");
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    // The key of the field beside the editor, not the one the channel held.
    ASSERT_EQ(server->requestsTo("/v2/upload").size(), 1);
    EXPECT_EQ(server->requestsTo("/v2/upload")[0].header("x-api-key"), "fieldkey");
    EXPECT_TRUE(editor.findChild<QWidget*>(QStringLiteral("uploadedContainer"))->isVisible());
    EXPECT_EQ(editor.findChild<QLabel*>(QStringLiteral("imageFileNameLabel"))->text(), "photo.jpg");
    EXPECT_FALSE(editor.findChild<QLabel*>(QStringLiteral("imagePreviewLabel"))->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(editor.validate(), "");

    editor.fillChannel(&channel);
    EXPECT_EQ(channel.bgFileKey(), "bg-key-1");
    EXPECT_EQ(channel.bgFileName(), "photo.jpg");
    // The channel keeps the file's own bytes as Base64; an image decoded and encoded again would
    // not compare equal.
    EXPECT_EQ(QByteArray::fromBase64(channel.bgFileBase64().toLatin1()), cloudtest::photoBytes());
    EXPECT_GE(channel.bgFileUploadTimestamp(), before);
    EXPECT_EQ(channel.bgColor(), "");

    // To a solid colour: the key goes, the image record stays; to plain removal: all goes.
    editor.findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->setCurrentIndex(1);
    // The same channel is filled again on purpose: it still holds the values of the image, so
    // fillChannel must clear what the new mode does not use, not just set what it does.
    editor.fillChannel(&channel);
    EXPECT_EQ(channel.bgColor(), "#FFFFFF");
    EXPECT_EQ(channel.bgFileKey(), "");
    EXPECT_EQ(channel.bgFileName(), "photo.jpg");
    editor.findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->setCurrentIndex(0);
    editor.fillChannel(&channel);
    EXPECT_EQ(channel.bgColor(), "");
    EXPECT_EQ(channel.bgFileName(), "");
    EXPECT_EQ(channel.bgFileBase64(), "");
    EXPECT_FALSE(channel.bgFileUploadTimestamp().isValid());
}

TEST_F(BackgroundUpload, AFailedUploadIsShownAndImageModeIsRefused)
{
    // The refusal comes at the first step, so no storage answer is needed.
    server->script("/v2/upload", {Answer::json(R"({"message":"denied"})", 401)});
    WatchChannel channel;
    ToolsCloudWidget editor;
    editor.show();
    editor.readChannel(&channel);
    imageMode(editor);
    answer = photoFile();
    // Created after image mode was chosen, so it holds only the changes that come from the upload.
    QSignalSpy changes(&editor, &ChannelSettingsComponentWidget::channelSettingsChanged);
    QSignalSpy finished(&editor, &ToolsCloudWidget::uploadFinished);
    upload(editor);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(changes.last().at(0).toBool());   // the container shows it at once
    EXPECT_TRUE(editor.validate().startsWith("The background image could not be uploaded"));
    // The upload button is back in view, so the user can try again.
    EXPECT_TRUE(editor.findChild<QPushButton*>(QStringLiteral("uploadImageButton"))->isVisible());
}

TEST_F(BackgroundUpload, ARejectedFileLeavesThePreviousImage)
{
    // The upload would succeed if it were started, so the empty request list below shows that the
    // file was refused before anything was sent.
    scriptUpload();
    WatchChannel channel;
    channel.setRemoveBackground(true);
    channel.setBgFileKey(QStringLiteral("old-key"));
    channel.setBgFileName(QStringLiteral("old.png"));
    // A stored image consists of key, name and Base64 data; with all three set the editor starts
    // with an image, which is why the test clicks the change button instead of the upload button.
    channel.setBgFileBase64(QString::fromLatin1(encoded(QImage(4, 4, QImage::Format_RGB32), "PNG").toBase64()));
    ToolsCloudWidget editor;
    editor.show();
    editor.readChannel(&channel);
    answer = dir.filePath("scan.bmp");
    QFile bmp(answer);
    ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
    bmp.write(encoded(QImage(10, 10, QImage::Format_RGB32), "BMP"));
    bmp.close();
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("changeImageButton")), Qt::LeftButton);
    EXPECT_EQ(editor.validate(), "Unsupported background image format. Supported formats are PNG and JPEG.");
    EXPECT_TRUE(server->requestsTo("/v2/upload").isEmpty());
    // A new channel has no image of its own, so the old key and name found in it can only come
    // from the editor.
    WatchChannel copy;
    editor.fillChannel(&copy);
    EXPECT_EQ(copy.bgFileKey(), "old-key");
    EXPECT_EQ(copy.bgFileName(), "old.png");
}

TEST_F(BackgroundUpload, AResultArrivingAfterAnotherChannelWasReadIsDropped)
{
    Answer slowPresign = Answer::json(QStringLiteral(R"({"upload_url":"%1","fileKey":"late-key"})")
                                          .arg(server->url("/storage/put"))
                                          .toUtf8());
    // Holds back the first reply so that the second channel is read while the upload is still
    // under way.
    slowPresign.delayMs = 500;
    server->script("/v2/upload", {slowPresign});
    server->script("/storage/put", {Answer::bytes("")});
    WatchChannel first;
    ToolsCloudWidget editor;
    editor.show();
    editor.readChannel(&first);
    imageMode(editor);
    answer = photoFile();
    upload(editor);
    WatchChannel second;
    second.setRemoveBackground(true);
    second.setBgColor(QStringLiteral("#102030"));
    editor.readChannel(&second);
    // Reading another channel does not stop the transfer: the image still reaches the storage
    // address. The result must therefore be dropped when it comes back to the editor.
    ASSERT_TRUE(waitUntil([&] { return server->requestsTo("/storage/put").size() == 1; }, 20000));
    // Gives the answer to the storage request time to arrive; without this the checks could pass
    // just because the result was not there yet.
    pump(300);
    WatchChannel filled;
    editor.fillChannel(&filled);
    EXPECT_EQ(filled.bgFileKey(), "");
    // Both values are those of the second channel: its colour is kept and "late-key" has left no
    // trace.
    EXPECT_EQ(filled.bgColor(), "#102030");
    EXPECT_FALSE(editor.imageUploaded());
}

// ---- Solid colour -------------------------------------------------------------------------------

TEST(SolidColorTest, SixDigitsPaintTheSwatchAndFewerAreRefused)
{
    ToolsCloudWidget editor;
    editor.show();
    auto* swatch = editor.findChild<QPushButton*>(QStringLiteral("colorSwatchButton"));
    auto* edit = editor.findChild<CustomLineEdit*>(QStringLiteral("bgColorLineEdit"));
    EXPECT_TRUE(swatch->styleSheet().contains("#ffffff"));
    EXPECT_FALSE(editor.isTransparentOutput());
    QSignalSpy transparent(&editor, &ToolsCloudWidget::transparentOutputActiveChanged);
    QTest::mouseClick(editor.findChild<QRadioButton*>(QStringLiteral("backgroundRemovalButton")), Qt::LeftButton);
    ASSERT_EQ(transparent.count(), 1);
    // Background removal starts as plain removal, which leaves the output transparent; a solid
    // colour, chosen next, ends that.
    EXPECT_TRUE(transparent.last().at(0).toBool());
    editor.findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->setCurrentIndex(1);
    EXPECT_FALSE(transparent.last().at(0).toBool());
    EXPECT_TRUE(edit->isVisible());

    edit->clear();
    // An empty field and an incomplete colour have messages of their own, as the two validate()
    // calls here show.
    EXPECT_EQ(editor.validate(), "Please select the background color.");
    EXPECT_TRUE(edit->property("hasError").toBool());
    QTest::keyClicks(edit, "abc");
    // Three digits do not make a colour yet, so the swatch keeps the last complete one, which is
    // white.
    EXPECT_TRUE(swatch->styleSheet().contains("#ffffff"));
    EXPECT_EQ(editor.validate(), "Please enter the background color as six hexadecimal digits.");
    QTest::keyClicks(edit, "123xyz");
    // The field holds "abc" and takes 1, 2 and 3; x, y and z are no hexadecimal digits and are
    // dropped. Typed letters keep their case, unlike a colour read from a channel.
    EXPECT_EQ(edit->text(), "abc123");
    EXPECT_TRUE(swatch->styleSheet().contains("#abc123"));
    EXPECT_EQ(editor.validate(), "");
    EXPECT_FALSE(edit->property("hasError").toBool());
}

TEST(SolidColorTest, AStoredColourIsShownInUpperCaseAndTheDialogSetsIt)
{
    WatchChannel channel;
    channel.setRemoveBackground(true);
    channel.setBgColor(QStringLiteral("#ff8800"));
    ToolsCloudWidget editor;
    editor.show();
    editor.readChannel(&channel);
    EXPECT_EQ(editor.findChild<QComboBox*>(QStringLiteral("backgroundActionComboBox"))->currentIndex(), 1);
    auto* edit = editor.findChild<QLineEdit*>(QStringLiteral("bgColorLineEdit"));
    // The field shows the digits without the leading #, which fillChannel puts back when it writes
    // the colour.
    EXPECT_EQ(edit->text(), "FF8800");

    // Must be in place before the swatch is clicked, because the field is read right after the
    // click. It also checks that the dialog opens with the channel's colour and not with the
    // default white.
    auto answered = answerModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Select Background Color");
        EXPECT_EQ(dialog->currentColor(), QColor("#ff8800"));
        dialog->setCurrentColor(QColor("#123456"));
        dialog->accept();
    });
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("colorSwatchButton")), Qt::LeftButton);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(edit->text(), "123456");
    WatchChannel filled;
    editor.fillChannel(&filled);
    EXPECT_EQ(filled.bgColor(), "#123456");
}

TEST(CloudToolsGlareTest, TheLocalDetectorExcludesCloudGlareRemoval)
{
    ToolsCloudWidget editor;
    editor.show();
    auto* glare = editor.findChild<QRadioButton*>(QStringLiteral("glassesGlareRemovalButton"));
    glare->setChecked(true);
    // Being turned on must both uncheck and disable the option: unchecking alone would let the
    // user select it again, and disabling alone would leave a conflicting choice to be saved.
    editor.setGlassesGlareDetectorActive(true);
    EXPECT_TRUE(editor.findChild<QLabel*>(QStringLiteral("conflictWarningLabel"))->isVisible());
    EXPECT_FALSE(glare->isChecked());
    EXPECT_FALSE(glare->isEnabled());
    editor.setGlassesGlareDetectorActive(false);
    EXPECT_TRUE(glare->isEnabled());
    // The option can be chosen again, but the earlier choice is not restored; the user has to make
    // it anew.
    EXPECT_FALSE(glare->isChecked());
}

TEST(CloudToolsSyncTest, OnlyTheSameImageIsTakenOverFromTheChannel)
{
    WatchChannel channel;
    channel.setRemoveBackground(true);
    channel.setBgFileKey(QStringLiteral("k1"));
    channel.setBgFileName(QStringLiteral("bg.png"));
    ToolsCloudWidget editor;
    editor.readChannel(&channel);
    WatchChannel other;
    other.setBgFileKey(QStringLiteral("k9"));
    other.setBgFileName(QStringLiteral("other.png"));
    // The other channel has a different file name and key, so the editor must ignore it and keep
    // "k1".
    editor.syncBgDataFromChannel(&other);
    WatchChannel filled;
    editor.fillChannel(&filled);
    EXPECT_EQ(filled.bgFileKey(), "k1");
    // Now only the key has changed and the name is still bg.png, so it counts as the same image
    // and the editor takes over "k2". Without this a later save would write the outdated key back.
    channel.setBgFileKey(QStringLiteral("k2"));
    editor.syncBgDataFromChannel(&channel);
    editor.fillChannel(&filled);
    EXPECT_EQ(filled.bgFileKey(), "k2");
}

}  // namespace
