#include "App/Viewer/VideoLayerView.h"

#include "DuvoPlatform/Video/VideoError.h"

#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGMaterial>
#include <QSGMaterialShader>
#include <QSGRendererInterface>
#include <QSGTexture>
#include <QtGui/private/qrhi_p.h>

#include <cstring>
#include <mutex>

namespace duvo {

namespace {

// One plane of the picture as a single-channel texture. Packed planes are uploaded straight
// from the decoder's frame (kept here until the upload is done).
class PlaneTexture : public QSGTexture {
public:
    ~PlaneTexture() override { delete texture_; }

    void set(const YuvFrame& frame, int plane) {
        frame_ = frame;
        plane_ = plane;
        size_ = plane == 0 ? QSize(frame.width, frame.height) : QSize(frame.chromaWidth(), frame.chromaHeight());
        dirty_ = true;
    }

    qint64 comparisonKey() const override { return qint64(reinterpret_cast<quintptr>(this)); }
    QRhiTexture* rhiTexture() const override { return texture_; }
    QSize textureSize() const override { return size_; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }

    void commitTextureOperations(QRhi* rhi, QRhiResourceUpdateBatch* updates) override {
        if (!dirty_ || size_.isEmpty()) return;
        if (!texture_ || texture_->pixelSize() != size_) {
            delete texture_;
            texture_ = rhi->newTexture(QRhiTexture::R8, size_);
            if (!texture_->create()) {
                delete texture_;
                texture_ = nullptr;
                return;
            }
        }
        int stride = frame_.strides[plane_];
        int width = size_.width();
        int height = size_.height();
        const auto* source = reinterpret_cast<const char*>(frame_.planes[plane_]);
        QByteArray bytes;
        if (stride == width) {
            bytes = QByteArray::fromRawData(source, qsizetype(width) * height);
        } else {
            // Qt 6.4's OpenGL path reads a padded plane's rows wrongly even with the data
            // stride given: the rows are packed here instead (one copy of the plane).
            bytes.resize(qsizetype(width) * height);
            for (int row = 0; row < height; ++row)
                std::memcpy(bytes.data() + qsizetype(row) * width, source + qsizetype(row) * stride, std::size_t(width));
        }
        updates->uploadTexture(texture_, QRhiTextureUploadDescription({0, 0, QRhiTextureSubresourceUploadDescription(bytes)}));
        dirty_ = false;
    }

private:
    YuvFrame frame_;
    int plane_ = 0;
    QSize size_;
    bool dirty_ = false;
    QRhiTexture* texture_ = nullptr;
};

class PlanesMaterial : public QSGMaterial {
public:
    // No blending of its own: the picture is opaque, and the scene graph blends it only while
    // the item is translucent (the greyed picture of a lost host). An opaque picture is drawn
    // without reading back what lies under it, which a software OpenGL pays for per pixel.
    PlanesMaterial() = default;

    QSGMaterialType* type() const override {
        static QSGMaterialType kind;
        return &kind;
    }
    QSGMaterialShader* createShader(QSGRendererInterface::RenderMode) const override;
    int compare(const QSGMaterial* other) const override {
        return this == other ? 0 : (this < other ? -1 : 1);
    }

    PlaneTexture planes[3];
    float saturation = 1;
    bool fullRange = false;
};

class PlanesShader : public QSGMaterialShader {
public:
    PlanesShader() {
        setShaderFileName(VertexStage, QStringLiteral(":/duvo/viewer/shaders/planes.vert.qsb"));
        setShaderFileName(FragmentStage, QStringLiteral(":/duvo/viewer/shaders/planes.frag.qsb"));
    }

    bool updateUniformData(RenderState& state, QSGMaterial* newMaterial, QSGMaterial*) override {
        auto* material = static_cast<PlanesMaterial*>(newMaterial);
        QByteArray* buffer = state.uniformData();
        if (state.isMatrixDirty()) std::memcpy(buffer->data(), state.combinedMatrix().constData(), 64);
        float values[3] = {state.opacity(), material->saturation, material->fullRange ? 1.0f : 0.0f};
        std::memcpy(buffer->data() + 64, values, sizeof values);
        return true;
    }

    void updateSampledImage(RenderState& state, int binding, QSGTexture** texture, QSGMaterial* newMaterial,
                            QSGMaterial*) override {
        if (binding < 1 || binding > 3) return;
        auto* material = static_cast<PlanesMaterial*>(newMaterial);
        PlaneTexture& plane = material->planes[binding - 1];
        plane.commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = &plane;
    }
};

QSGMaterialShader* PlanesMaterial::createShader(QSGRendererInterface::RenderMode) const { return new PlanesShader; }

class PlanesNode : public QSGGeometryNode {
public:
    PlanesNode() : geometry_(QSGGeometry::defaultAttributes_TexturedPoint2D(), 4) {
        setGeometry(&geometry_);
        setMaterial(&material_);
    }
    QSGGeometry geometry_;
    PlanesMaterial material_;
    QRectF rect_;
};

QRectF layerRect(const FrameSink::Layer& layer, const QQuickItem& item) {
    if (layer.bounds.width > 0 && layer.bounds.height > 0) return {0, 0, layer.bounds.width, layer.bounds.height};
    return {0, 0, item.width(), item.height()};
}

}  // namespace

// The sink calls from its queue; the item may be gone by then.
struct VideoLayerView::Relay {
    std::mutex lock;
    VideoLayerView* view = nullptr;
};

VideoLayerView::VideoLayerView(std::shared_ptr<FrameSink> sink, QQuickItem* parent)
    : QQuickItem(parent), sink_(std::move(sink)), relay_(std::make_shared<Relay>()) {
    setFlag(ItemHasContents);
    relay_->view = this;
    sink_->setOnLayerChanged([relay = relay_] {
        std::lock_guard guard(relay->lock);
        if (relay->view) QMetaObject::invokeMethod(relay->view, &QQuickItem::update, Qt::QueuedConnection);
    });
    sink_->attachView();
    // Made with a parent already in a window: the base class saw that change, not this one.
    if (window()) watchWindow(window());
}

VideoLayerView::~VideoLayerView() {
    {
        std::lock_guard guard(relay_->lock);
        relay_->view = nullptr;
    }
    QObject::disconnect(swapped_);
}

void VideoLayerView::setSaturation(double saturation) {
    if (saturation == saturation_) return;
    saturation_ = saturation;
    emit saturationChanged();
    update();
}

void VideoLayerView::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) watchWindow(value.window);
    QQuickItem::itemChange(change, value);
}

void VideoLayerView::watchWindow(QQuickWindow* window) {
    QObject::disconnect(swapped_);
    if (!window) return;
    // frameSwapped comes on the render thread; the sink takes it from any thread.
    std::weak_ptr<FrameSink> weak = sink_;
    auto* drawn = &drawn_;
    swapped_ = connect(window, &QQuickWindow::frameSwapped, window, [weak, drawn] {
        auto sink = weak.lock();
        auto number = drawn->load();
        if (sink && number > 0) sink->presented(number);
    }, Qt::DirectConnection);
}

QSGNode* VideoLayerView::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
    FrameSink::Layer layer = sink_->layer();
    if (layer.number == 0 || layer.picture.isEmpty()) {
        delete node;
        return nullptr;
    }
    QRectF rect = layerRect(layer, *this);
    bool software = window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;

    if (software) {
        auto* image = static_cast<QSGImageNode*>(node);
        if (!image) {
            image = window()->createImageNode();
            image->setOwnsTexture(true);
        }
        if (layer.number != drawn_.load()) {
            try {
                // The image shares the converted buffer, which goes back to its pool when the
                // texture lets go of the image: the picture is not copied on its way.
                auto bgra = std::make_unique<VideoFrame>(sink_->bgra(layer.picture));
                QImage picture(bgra->pixels.get(), bgra->width, bgra->height, bgra->bytesPerRow, QImage::Format_RGB32,
                               [](void* frame) { delete static_cast<VideoFrame*>(frame); }, bgra.get());
                bgra.release();
                image->setTexture(window()->createTextureFromImage(picture));
            } catch (const VideoError&) {
                sink_->countFailure();
            }
        }
        image->setRect(rect);
        drawn_ = layer.number;
        return image;
    }

    auto* planes = static_cast<PlanesNode*>(node);
    if (!planes) planes = new PlanesNode;
    auto& material = planes->material_;
    if (layer.number != drawn_.load()) {
        for (int plane = 0; plane < 3; ++plane) material.planes[plane].set(layer.picture, plane);
        material.fullRange = layer.picture.fullRange;
        planes->markDirty(QSGNode::DirtyMaterial);
    }
    if (material.saturation != float(saturation_)) {
        material.saturation = float(saturation_);
        planes->markDirty(QSGNode::DirtyMaterial);
    }
    if (planes->rect_ != rect) {
        planes->rect_ = rect;
        QSGGeometry::updateTexturedRectGeometry(&planes->geometry_, rect, QRectF(0, 0, 1, 1));
        planes->markDirty(QSGNode::DirtyGeometry);
    }
    drawn_ = layer.number;
    return planes;
}

}  // namespace duvo
