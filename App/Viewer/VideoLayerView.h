#pragma once

#include "DuvoPlatform/Video/FrameSink.h"

#include <QQuickItem>

#include <atomic>
#include <memory>

namespace duvo {

// The item in a viewer window that shows its frame sink's layer: the decoded 4:2:0 planes
// as three 8-bit textures, turned to RGB by a small material shader, drawn at the layer's
// size from the top-left corner. Under the software scene graph (which draws no custom
// material) it converts the picture to BGRA and draws an image node instead.
//
// `saturation` 0 with the item's opacity at 0.35 is the greyed picture of a lost host.
class VideoLayerView : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)

public:
    explicit VideoLayerView(std::shared_ptr<FrameSink> sink, QQuickItem* parent = nullptr);
    ~VideoLayerView() override;

    const std::shared_ptr<FrameSink>& sink() const { return sink_; }
    double saturation() const { return saturation_; }
    void setSaturation(double saturation);

    // The number of the layer picture last handed to the scene graph.
    std::uint64_t drawnNumber() const { return drawn_.load(); }

signals:
    void saturationChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    struct Relay;
    void watchWindow(QQuickWindow* window);

    std::shared_ptr<FrameSink> sink_;
    std::shared_ptr<Relay> relay_;
    double saturation_ = 1;
    std::atomic<std::uint64_t> drawn_{0};
    QMetaObject::Connection swapped_;
};

}  // namespace duvo
