// Draws the start-up splash pictures: a background that fills the view and a centred title.
// Each picture holds two pixels per point of its nominal size, as the view expects.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// splashQuad() in view/Quad.cpp doubles the nominal size with its own 2 for the texture
// coordinates, so a change here must be checked against it.
constexpr int kPixelsPerPoint = 2;

QImage background() {
  // Nominal 480 x 270 points.
  QImage image(480 * kPixelsPerPoint, 270 * kPixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, image.height());
  sky.setColorAt(0.0, QColor(18, 24, 48));
  sky.setColorAt(1.0, QColor(8, 64, 80));
  p.fillRect(image.rect(), sky);
  // A few soft rings, like a lens.
  for (int i = 0; i < 5; ++i) {
    // The image is 960 x 540 pixels, so the centres run from x = 192 to x = 768, while i % 3 takes
    // y through 189, 232.2 and 275.4 and then back to 189.
    const QPointF centre(image.width() * (0.2 + 0.15 * i), image.height() * (0.35 + 0.08 * (i % 3)));
    const double radius = image.height() * (0.18 + 0.05 * i);
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0.0, QColor(120, 200, 255, 40));
    glow.setColorAt(1.0, QColor(120, 200, 255, 0));
    p.setBrush(glow);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, radius, radius);
  }
  return image;
}

QImage title() {
  // Nominal 400 x 100 points, transparent around the text.
  QImage image(400 * kPixelsPerPoint, 100 * kPixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels; background() needs no such step because its gradient
  // covers them all.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont big(QStringLiteral("DejaVu Sans"));
  big.setBold(true);
  big.setPixelSize(54 * kPixelsPerPoint);
  QPainterPath path;
  path.addText(0, 0, big, QStringLiteral("Framewell"));
  const QRectF box = path.boundingRect();
  // The outline's box has its own offset from the text origin. Taking off left and bottom centres
  // the outline and puts its lower edge at 0.62 * 200 = 124, 16 pixels above the tagline's box at
  // 140.
  path.translate((image.width() - box.width()) / 2 - box.left(), image.height() * 0.62 - box.bottom());
  p.fillPath(path.translated(3, 4), QColor(0, 0, 0, 110));
  p.fillPath(path, Qt::white);
  QFont small(QStringLiteral("DejaVu Sans"));
  small.setPixelSize(15 * kPixelsPerPoint);
  p.setFont(small);
  p.setPen(QColor(200, 230, 255));
  p.drawText(QRectF(0, image.height() * 0.70, image.width(), image.height() * 0.28),
             Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("your video source as a webcam"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Takes Qt's own options, such as -platform, out of argc, so the count below sees only the rest;
  // drawing text needs it too.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: framewell-splash-art <folder>\n");
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  bool ok = background().save(dir.filePath(QStringLiteral("framewell-splash-bkg.png")));
  // save() stands left of && so that the second picture is still tried after the first one failed.
  ok = title().save(dir.filePath(QStringLiteral("framewell-splash-text.png"))) && ok;
  if (!ok) std::fprintf(stderr, "framewell-splash-art: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
