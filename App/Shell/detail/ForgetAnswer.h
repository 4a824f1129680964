#pragma once

#include <QObject>

#include <functional>

namespace duvo::detail {

// Receives the forget confirmation's "Forget" and carries it out once.
class ForgetAnswer : public QObject {
    Q_OBJECT

public:
    ForgetAnswer(std::function<void()> forget, QObject* parent) : QObject(parent), forget_(std::move(forget)) {}

public slots:
    void forget() {
        if (!forget_) return;
        auto once = std::move(forget_);
        forget_ = nullptr;
        once();
    }

private:
    std::function<void()> forget_;
};

}  // namespace duvo::detail
