#!/usr/bin/env python3
"""Writes the seed files of the file readers' fuzz harnesses (scripts/fuzz-readers.sh) into a folder.

    scripts/fuzz-readers-seeds.py OUT_DIR [BUILD_DIR]

image/     the shared photographs shrunk to a few dozen pixels in every format and layout the
           readers take (ImageMagick's convert, heif-enc), some with EXIF, XMP, IPTC (exiftool)
           or an ICC profile, and the damaged files of corelibrary/imageio/tests/broken
metadata/  a byte choosing MetadataFuzz's road, then an EXIF, XMP, IPTC block or ICC profile
           taken from those files
pdf/       small PDFs written here: JPEG images of each colour model, an object stream
pdf.dict   words of PDF for the PDF harness

BUILD_DIR (default build) is where the ProPhoto profile the build makes is found.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHOTOS = os.path.join(ROOT, "testdata", "photos")
BROKEN = os.path.join(ROOT, "corelibrary", "imageio", "tests", "broken")
XMP_NS = b"http://ns.adobe.com/xap/1.0/\0"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def images(out, profile):
    for photo in sorted(glob.glob(os.path.join(PHOTOS, "*.jpg"))):
        name = os.path.splitext(os.path.basename(photo))[0]
        target = lambda suffix: os.path.join(out, name + suffix)
        variants = [
            (["-resize", "48x48", "-quality", "80"], ".jpg"),
            (["-resize", "40x40", "-interlace", "JPEG"], "-progressive.jpg"),
            (["-resize", "32x32", "-colorspace", "Gray"], "-gray.jpg"),
            (["-resize", "32x32", "-colorspace", "CMYK"], "-cmyk.jpg"),
            (["-resize", "32x32", "-sampling-factor", "2x1"], "-422.jpg"),
            (["-resize", "40x40"], ".png"),
            (["-resize", "32x32", "-depth", "16"], "-16.png"),
            (["-resize", "32x32", "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"], "-alpha.png"),
            (["-resize", "32x32", "-colors", "16"], "-palette.png", "PNG8:"),
            (["-resize", "32x32", "-colorspace", "Gray"], "-gray.png"),
            (["-resize", "32x32", "-compress", "none"], ".tif"),
            (["-resize", "32x32", "-compress", "lzw"], "-lzw.tif"),
            (["-resize", "24x24", "-depth", "16", "-compress", "zip"], "-16.tif"),
            (["-resize", "24x24", "-colorspace", "CMYK"], "-cmyk.tif"),
            (["-resize", "24x24", "-compress", "jpeg"], "-jpeg.tif"),
            (["-resize", "32x32"], ".bmp"),
            (["-resize", "32x32"], "-v3.bmp", "BMP3:"),
            (["-resize", "16x12!", "-colors", "16", "-compress", "RLE"], "-rle8.bmp", "BMP3:"),
            (["-resize", "32x32"], ".gif"),
        ]
        for variant in variants:
            options, suffix = variant[0], variant[1]
            prefix = variant[2] if len(variant) > 2 else ""
            run("convert", photo, *options, prefix + target(suffix))
        if profile:
            for suffix in (".jpg", ".png", ".tif"):
                run("convert", photo, "-resize", "32x32", "-profile", profile, target("-profile" + suffix))
        run("convert", photo, "-resize", "32x32", target("-heif.png"))
        run("heif-enc", "-q", "50", target("-heif.png"), "-o", target(".heic"))
        os.remove(target("-heif.png"))
    tagged = os.path.join(out, "tagged.jpg")
    run("convert", os.path.join(PHOTOS, "motorcycle.jpg"), "-resize", "32x32", tagged)
    run("exiftool", "-q", "-overwrite_original", "-Make=Lumivo", "-Model=Test1", "-Orientation#=6",
        "-ISO=400", "-FNumber=2.8", "-ExposureTime=0.01", "-FocalLength=35",
        "-DateTimeOriginal=2020:01:02 03:04:05", "-GPSLatitude=48.1", "-GPSLatitudeRef=N",
        "-XResolution=300", "-YResolution=300", "-ResolutionUnit=inches", "-XMP-dc:Title=Hello",
        "-XMP-dc:Subject=a", "-XMP-dc:Subject=b", "-IPTC:Keywords=k1", "-IPTC:City=Town", tagged)
    for suffix in (".png", ".tif"):
        run("convert", tagged, tagged.replace(".jpg", suffix))
        run("exiftool", "-q", "-overwrite_original", "-Make=Lumivo", "-Orientation#=3", "-XMP-dc:Title=Hi",
            tagged.replace(".jpg", suffix))
    for path in glob.glob(os.path.join(BROKEN, "*")):
        if not path.endswith(".md"):
            shutil.copy(path, out)
    return tagged


def segments(jpeg):
    """The marker segments of a JPEG up to its first scan: (marker, payload)."""
    data = open(jpeg, "rb").read()
    at, found = 2, []
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((data[at + 1], data[at + 4:at + 2 + length]))
        at += 2 + length
    return found


def metadata(out, tagged, profile):
    def seed(name, road, payload):
        open(os.path.join(out, name), "wb").write(bytes([road]) + payload)

    for marker, payload in segments(tagged):
        if marker == 0xE1 and payload.startswith(b"Exif\0\0"):
            seed("exif.bin", 0, payload[6:])
            seed("heif-exif.bin", 4, payload[6:])
        elif marker == 0xE1 and payload.startswith(XMP_NS):
            seed("xmp-segment.bin", 1, payload[len(XMP_NS):])
            seed("xmp.bin", 5, payload[len(XMP_NS):])
        elif marker == 0xED:
            seed("iptc.bin", 2, payload[len(b"Photoshop 3.0\0"):])
    # An orientation written as text, which no reader expects.
    text = b"1e300\0"
    block = b"MM\0*" + struct.pack(">IH", 8, 1) + struct.pack(">HHII", 0x0112, 2, len(text), 26) + b"\0" * 4 + text
    seed("exif-text-orientation.bin", 0, block)
    # Extended XMP in two segments, each with the full length and its offset before its bytes.
    packet = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
              b'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">' + b"t" * 200 +
              b'</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>')
    packet += b" " * (len(packet) % 2)  # the harness cuts the rest into equal halves
    half = len(packet) // 2
    halves = [struct.pack(">II", len(packet), 0) + packet[:half], struct.pack(">II", len(packet), half) + packet[half:]]
    seed("extended-xmp.bin", 7, bytes([1]) + halves[0] + halves[1])
    if profile:
        icc = open(profile, "rb").read()
        seed("icc-segment.bin", 3, icc)
        seed("icc.bin", 6, icc)


def pdf_with_images(images, object_stream=None):
    """A PDF of one page per (jpeg bytes, width, height, colour space); with `object_stream`, an
    object kept in a compressed object stream and a cross-reference stream."""
    body = b"%PDF-1.5\n%" + b"-" * 600 + b"\n"
    objects = {}

    def add(number, text):
        nonlocal body
        objects[number] = len(body)
        body += b"%d 0 obj\n" % number + text + b"\nendobj\n"

    kids = []
    for i, (jpeg, width, height, space) in enumerate(images):
        image, content, page = 10 + 3 * i, 11 + 3 * i, 12 + 3 * i
        add(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s /BitsPerComponent 8"
                   b" /Filter /DCTDecode /Length %d >>\nstream\n" % (width, height, space, len(jpeg)) + jpeg +
            b"\nendstream")
        draw = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (width, height)
        add(content, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
        add(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 %d 0 R >> >>"
                  b" /Contents %d 0 R >>" % (width, height, image, content))
        kids.append(page)
    extra = b" /Extra 4 0 R" if object_stream else b""
    add(1, b"<< /Type /Catalog /Pages 2 0 R" + extra + b" >>")
    add(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    if object_stream:
        head = b"4 0 "
        packed = zlib.compress(head + object_stream)
        add(3, b"<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (len(head), len(packed))
            + packed + b"\nendstream")
    size = max(objects) + 2
    xref = len(body)
    rows = b""
    for number in range(size):
        if number in objects:
            rows += struct.pack(">BIB", 1, objects[number], 0)
        elif object_stream and number == 4:
            rows += struct.pack(">BIB", 2, 3, 0)
        elif number == size - 1:
            rows += struct.pack(">BIB", 1, xref, 0)
        else:
            rows += struct.pack(">BIB", 0, 0, 0 if number else 255)
    body += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 1] /Root 1 0 R /Length %d >>\nstream\n"
             % (size - 1, size, len(rows)) + rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref)
    return body


def pdfs(out, image_dir):
    read = lambda name: open(os.path.join(image_dir, name), "rb").read()
    seeds = {
        "one.pdf": [(read("chelsea.jpg"), 48, 32, b"DeviceRGB")],
        "two.pdf": [(read("coffee-progressive.jpg"), 40, 27, b"DeviceRGB"), (read("astronaut-gray.jpg"), 32, 32, b"DeviceGray")],
        "cmyk.pdf": [(read("coffee-cmyk.jpg"), 32, 21, b"DeviceCMYK")],
    }
    for name, images in seeds.items():
        open(os.path.join(out, name), "wb").write(pdf_with_images(images))
    open(os.path.join(out, "object-stream.pdf"), "wb").write(
        pdf_with_images(seeds["one.pdf"], b"<< /A [ << /B (x) >> ] >>"))


PDF_WORDS = ["obj", "endobj", "stream", "endstream", "xref", "trailer", "startxref", "/Type", "/XObject",
             "/Subtype", "/Image", "/Filter", "/DCTDecode", "/FlateDecode", "/Fl", "/Length", "/Width", "/Height",
             "/ObjStm", "/XRef", "/N", "/First", "/Prev", "/Root", "/Size", "/Encrypt", "/W", "/Index",
             "/DecodeParms", "/Predictor", "<<", ">>", " R", "%%EOF", "%PDF-1.5", "#53"]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build")
    profile = os.path.join(build, "share", "lumivo", "supportfiles", "Profiles", "ProPhotoRGB.icm")
    profile = profile if os.path.exists(profile) else None
    folders = {name: os.path.join(out, name) for name in ("image", "metadata", "pdf")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    tagged = images(folders["image"], profile)
    metadata(folders["metadata"], tagged, profile)
    pdfs(folders["pdf"], folders["image"])
    with open(os.path.join(out, "pdf.dict"), "w") as words:
        words.writelines('"%s"\n' % w for w in PDF_WORDS)


if __name__ == "__main__":
    main()
