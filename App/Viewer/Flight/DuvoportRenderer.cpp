/*
 * Compiles the OpenGL programs for the flight's tiles and halos on a worker thread, and draws a
 * run's frames with them on screen or into an image. prepare() starts the work, and made() or
 * wait() hand out the finished renderer, which the panel needs before it can exist. On screen, the
 * panel's timer picks up the newest frame given to next(), the item copies it into a render node,
 * the node draws it, and the buffer swap reports back through onPresented. The image path goes
 * through the same uniforms() and drawTiles(), so finalDifference() checks the very drawing code
 * that the panel uses.
 */
#include "App/Viewer/Flight/DuvoportRenderer.h"

#include "App/Shell/SceneBackend.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLTimerQuery>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

namespace duvo {

namespace {

// The state of the one compile attempt in the process, read and written under `lock`. `making` is
// set at the start and not cleared again, so there is no second attempt. `done` means the attempt
// ended, well or not; after a failure `made` stays null.
struct Shared {
    std::mutex lock;
    std::condition_variable ended;
    bool making = false;
    bool done = false;
    std::shared_ptr<DuvoportRenderer> made;
};

// C++ initialises a local static once even when two threads arrive together, so the first call may
// come from either thread.
Shared& shared() {
    // Never destroyed: the renderer's context must not be torn down after the application.
    static auto* one = new Shared;
    return *one;
}

// Both stages: the uniform block, the tile's eight numbers per instance, the placement shared
// by tiles (growth 1) and halos (growth 2.2).
const char* const vertexSource = R"(#version 330 core
layout(std140) uniform Flight {
    vec2 viewport; vec2 source; vec4 target; vec2 grid; float tile; float t; float frameAt; float mode;
    float radius; float hasPicture; float flight; float settle; float closeFlight; float fill;
};
layout(location = 0) in vec4 tileA;  // flightDelay, settleDelay, closeDelay, bend
layout(location = 1) in vec4 tileB;  // spin, swirl, swirlRadius, flip
out vec2 vUv; out vec2 vLocal; out vec2 vCorner;
out float vSettle; out float vGlow; out float vAlpha; out float vInPlace; out float vShade;
const float PI = 3.14159265;
float ease(float x) {
    x = clamp(x, 0.0, 1.0);
    if (x < 0.5) return 4.0 * x * x * x;
    float r = 2.0 - 2.0 * x;
    return 1.0 - r * r * r / 2.0;
}
vec2 path(vec2 a, vec2 b, float bend, float p) {
    vec2 d = b - a;
    vec2 c = (a + b) * 0.5 + bend * vec2(-d.y, d.x);
    float q = 1.0 - p;
    return q * q * a + 2.0 * q * p * c + p * p * b;
}
void main() {
    int columns = max(int(grid.x + 0.5), 1);
    float c = float(gl_InstanceID % columns);
    float r = float(gl_InstanceID / columns);
    float fd = tileA.x, sd = tileA.y, cd = tileA.z, bend = tileA.w;
    float spin = tileB.x, swirl = tileB.y, swirlRadius = tileB.z, flip = tileB.w;
    vec2 home = vec2(target.x + (c + 0.5) * tile, target.y + target.w - (r + 0.5) * tile);
    float raw; float p; float s;
    if (mode < 0.5) {
        raw = (t - fd) / flight;
        p = ease(raw);
        s = frameAt < 0.0 ? 0.0 : clamp((t - max(fd + flight, frameAt + sd)) / settle, 0.0, 1.0);
    } else {
        raw = 1.0 - (t - cd) / closeFlight;
        p = 1.0 - ease((t - cd) / closeFlight);
        s = 1.0 - clamp((t - cd) / (0.35 * closeFlight), 0.0, 1.0);
    }
    float f = sin(PI * p);
    vec2 point = path(source, home, bend, p);
    vec2 d = home - source;
    float len = max(length(d), 1.0);
    vec2 along = d / len;
    vec2 across = vec2(-along.y, along.x);
    float a = swirl * 2.0 * PI * p + bend * 9.0;
    point += (across * cos(a) + along * 0.5 * sin(a)) * f * swirlRadius * len;
    float k = (0.3 + 0.7 * p) * (1.0 - 0.3 * f) * GROWTH;
    float phi = (1.0 - p) * spin * 2.0 * PI;
    float fx = f * flip * PI;
    float fy = f * flip * 1.3 * PI + bend * 4.0 * f;
    vec2 corner = vec2((gl_VertexID & 1) != 0 ? 0.5 : -0.5, (gl_VertexID & 2) != 0 ? -0.5 : 0.5);
    vec2 offset = corner * tile * k;
    offset.x *= max(abs(cos(fy)), 0.08);
    offset.y *= max(abs(cos(fx)), 0.08);
    offset = vec2(offset.x * cos(phi) - offset.y * sin(phi), offset.x * sin(phi) + offset.y * cos(phi));
    gl_Position = vec4((point + offset) / viewport * 2.0 - 1.0, 0.0, 1.0);
    vLocal = vec2((c + corner.x + 0.5) * tile, (r + 0.5 - corner.y) * tile);
    vUv = vLocal / target.zw;
    vCorner = corner * 2.0;
    vSettle = s;
    vGlow = f;
    vShade = mix(1.0, 0.55 + 0.75 * abs(cos(fx) * cos(fy)), f);
    vAlpha = smoothstep(0.0, 0.12, raw);
    if (mode > 0.5) vAlpha *= smoothstep(0.0, 0.15, p);
    vInPlace = p > 0.999 ? 1.0 : 0.0;
#ifdef HALO
    // Only tiles in flight glow.
    if (vGlow < 0.02 || vAlpha < 0.01) gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
#endif
}
)";

// The uniform block has to match the vertex stage's member for member, or the program does not
// link. Both follow std140, the layout uniforms() fills on the C++ side.
const char* const fragmentHead = R"(#version 330 core
layout(std140) uniform Flight {
    vec2 viewport; vec2 source; vec4 target; vec2 grid; float tile; float t; float frameAt; float mode;
    float radius; float hasPicture; float flight; float settle; float closeFlight; float fill;
};
in vec2 vUv; in vec2 vLocal; in vec2 vCorner;
in float vSettle; in float vGlow; in float vAlpha; in float vInPlace; in float vShade;
uniform sampler2D picture;
out vec4 colour;
const vec3 cyan = vec3(0.486, 0.906, 1.0);
const float PI = 3.14159265;
)";

// A tile is a cyan ghost until its picture settles in. The flash sin(PI * vSettle) * 0.45 peaks
// halfway and is gone at 0 and 1, so a settled tile shows the plain picture. The corner cut
// measures from the inset rectangle: in a 400 by 300 window with radius 16, the point (2, 2) gives
// q = (14, 14), length 19.8, and is dropped, while (16, 2) gives (0, 14) and stays.
const char* const tileFragment = R"(
void main() {
    if (vInPlace > 0.5) {
        // In place, the window's own shape: no overhang, rounded corners.
        if (vLocal.x >= target.z || vLocal.y >= target.w) discard;
        vec2 halfSize = target.zw * 0.5;
        vec2 q = abs(vLocal - halfSize) - (halfSize - radius);
        if (length(max(q, 0.0)) > radius) discard;
    }
    float shimmer = 0.75 + 0.25 * sin(7.0 * t + 0.05 * vLocal.x + 0.03 * vLocal.y);
    vec3 ghost = cyan * mix(0.55 * shimmer, 1.3, vGlow);
    float ghostAlpha = mix(0.7, 1.0, vGlow);
    vec3 c = ghost * vShade;
    float a = ghostAlpha;
    if (hasPicture > 0.5 && vSettle > 0.0) {
        vec3 shown = texture(picture, clamp(vUv, 0.0, 1.0)).rgb;
        c = mix(ghost, shown, vSettle) + cyan * sin(PI * vSettle) * 0.45;
        a = mix(ghostAlpha, 1.0, vSettle);
    }
    a *= vAlpha;
    colour = vec4(min(c, vec3(1.0)) * a, a);
}
)";

// vCorner runs from -1 to 1 over the quad, so the glow reaches 0 at the middle of each edge and
// the quad's corners stay dark. Halfway out, smoothstep gives 0.5 and the light is 0.12 times glow
// and alpha.
const char* const haloFragment = R"(
void main() {
    float d = length(vCorner);
    float a = (1.0 - smoothstep(0.0, 1.0, d)) * 0.24 * vGlow * vAlpha;
    colour = vec4(cyan * a, 0.0);
}
)";

// Returns 0 with the driver's message in `error` when the text does not compile; the message is
// cut to fit the buffer and may be empty. On success the caller owns the shader object. Needs a
// current context.
unsigned shader(QOpenGLExtraFunctions& gl, GLenum kind, const std::string& text, std::string& error) {
    const GLuint made = gl.glCreateShader(kind);
    const char* source = text.c_str();
    gl.glShaderSource(made, 1, &source, nullptr);
    gl.glCompileShader(made);
    GLint ok = 0;
    gl.glGetShaderiv(made, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        gl.glGetShaderInfoLog(made, sizeof log, nullptr, log);
        error = log;
        gl.glDeleteShader(made);
        return 0;
    }
    return made;
}

// Builds the halo or the tile program from the shared vertex text. Returns 0 with `error` set when
// a step fails, having deleted what it made until then; otherwise the caller owns the program.
unsigned program(QOpenGLExtraFunctions& gl, bool halo, std::string& error) {
    std::string vertex = vertexSource;
    // The growth factor and the halo's cut go in after the version line.
    const std::size_t line = vertex.find('\n') + 1;
    // GLSL accepts nothing but comments and blanks before #version, so the defines cannot simply
    // go in front. GROWTH scales the quad and not its path, which keeps a halo centred on its
    // tile. HALO moves quads that would not glow outside the clip volume, so they cost no
    // fragments.
    vertex.insert(line, halo ? "#define GROWTH 2.2\n#define HALO\n" : "#define GROWTH 1.0\n");
    const unsigned v = shader(gl, GL_VERTEX_SHADER, vertex, error);
    if (!v) return 0;
    const unsigned f = shader(gl, GL_FRAGMENT_SHADER, std::string(fragmentHead) + (halo ? haloFragment : tileFragment), error);
    if (!f) {
        gl.glDeleteShader(v);
        return 0;
    }
    const GLuint made = gl.glCreateProgram();
    gl.glAttachShader(made, v);
    gl.glAttachShader(made, f);
    gl.glLinkProgram(made);
    // A shader that is still attached is only marked here; OpenGL frees it together with the
    // program. This way the program is the one object left to delete.
    gl.glDeleteShader(v);
    gl.glDeleteShader(f);
    GLint ok = 0;
    gl.glGetProgramiv(made, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = "";
        gl.glGetProgramInfoLog(made, sizeof log, nullptr, log);
        error = log;
        gl.glDeleteProgram(made);
        return 0;
    }
    // Binding point 0 is the one drawTiles() attaches the uniform buffer to. The two must stay
    // equal, or the shaders read no flight data.
    const GLuint block = gl.glGetUniformBlockIndex(made, "Flight");
    if (block != GL_INVALID_INDEX) gl.glUniformBlockBinding(made, block, 0);
    // glUniform1i writes to the program in use, so it has to be bound for this. The halo stage
    // does not sample the picture, so its location is -1 and the call is skipped. Texture unit 0
    // matches the glActiveTexture in drawTiles().
    gl.glUseProgram(made);
    const GLint sampler = gl.glGetUniformLocation(made, "picture");
    if (sampler >= 0) gl.glUniform1i(sampler, 0);
    gl.glUseProgram(0);
    return made;
}

// Checks the version the driver really gave, since a created context may differ from the requested
// format. 3.3 and 4.1 pass; 3.2 and any OpenGL ES context do not, because the shaders are written
// for "330 core".
bool core33(QOpenGLContext& context) {
    const auto version = context.format().version();
    return !context.isOpenGLES() && (version.first > 3 || (version.first == 3 && version.second >= 3));
}

}  // namespace

// Gives both programs or none: when the tiles fail, the finished halo program is deleted again.
// The context the programs are meant for must be current, and the caller takes ownership of them.
std::optional<DuvoportRenderer::Programs> DuvoportRenderer::compile(QOpenGLExtraFunctions& gl, std::string& error) {
    Programs made;
    made.halos = program(gl, true, error);
    if (!made.halos) return std::nullopt;
    made.tiles = program(gl, false, error);
    if (!made.tiles) {
        gl.glDeleteProgram(made.halos);
        return std::nullopt;
    }
    return made;
}

// Flattens the plan into eight floats per tile, in the order of tileA and then tileB in the vertex
// shader; a change here needs the same change there. The tiles' order matters too, because the
// shader works out the place from the instance number: with 10 columns, instance 23 lands in
// column 3, row 2.
std::vector<float> DuvoportRenderer::tileValues(const DuvoportPlan& plan) {
    std::vector<float> values;
    values.reserve(plan.tiles.size() * 8);
    for (const auto& tile : plan.tiles) {
        for (double value : {tile.flightDelay, tile.settleDelay, tile.closeDelay, tile.bend, tile.spin, tile.swirl,
                             tile.swirlRadius, tile.flip})
            values.push_back(float(value));
    }
    return values;
}

// Turns one frame into the shaders' uniform block, in points rather than pixels. The pixel scale
// enters only through glViewport, so the same block serves any scale.
DuvoportUniforms DuvoportRenderer::uniforms(const DuvoportDraw& frame, QSizeF viewport, QPointF source, QSizeF size,
                                            const DuvoportPlan& plan, bool hasPicture) {
    // Value-initialised, so members not assigned below go to the GPU as zero and not as leftover
    // memory.
    DuvoportUniforms block{};
    block.viewport[0] = float(viewport.width());
    block.viewport[1] = float(viewport.height());
    // The stages count up from the panel's lower left; the desktop counts down from the top.
    block.source[0] = float(source.x());
    // In a viewport 900 points high, a source 30 points below the top becomes 870.
    block.source[1] = float(viewport.height() - source.y());
    block.target[0] = float(frame.target.x());
    // The block holds the window's lower edge, so the height is taken off as well: top 100 and
    // height 300 in a 900-point viewport give 500.
    block.target[1] = float(viewport.height() - frame.target.y() - frame.target.height());
    block.target[2] = float(size.width());
    block.target[3] = float(size.height());
    block.grid[0] = float(plan.columns);
    block.grid[1] = float(plan.rows);
    block.tile = float(DuvoportRun::tile);
    block.t = float(frame.t);
    // A negative value tells the shader that no picture has arrived, and the tiles then stay
    // unsettled. Zero is a real time, which finalDifference() makes use of.
    block.frameAt = frame.frameAt ? float(*frame.frameAt) : -1.0f;
    block.mode = frame.mode == DuvoportMode::opening ? 0.0f : 1.0f;
    // The corner radius in points. The margin in finalDifference() is built on the same 16, so the
    // two have to change together.
    block.radius = 16;
    block.hasPicture = hasPicture ? 1.0f : 0.0f;
    block.flight = float(DuvoportPlan::flight);
    block.settle = float(DuvoportPlan::settle);
    block.closeFlight = float(DuvoportPlan::closeFlight);
    return block;
}

// Draws halos first and tiles second, so that the tiles cover the light behind them. The programs
// and buffers must be usable in the current context. Bindings go back to 0 at the end, but
// blending stays on and depth test and culling stay off.
void DuvoportRenderer::drawTiles(QOpenGLExtraFunctions& gl, const Programs& programs, unsigned vao, unsigned ubo,
                                 unsigned tiles, int count, unsigned texture, const DuvoportUniforms& block) {
    gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    // Specifying the whole buffer anew lets the driver hand out fresh storage instead of waiting
    // for a frame that still reads the old values.
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof block, &block, GL_STREAM_DRAW);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
    gl.glBindVertexArray(vao);
    gl.glBindBuffer(GL_ARRAY_BUFFER, tiles);
    // One tile takes 32 bytes: attribute 0 reads four floats from byte 0 and attribute 1 four
    // floats from byte 16.
    for (GLuint index : {0u, 1u}) {
        gl.glEnableVertexAttribArray(index);
        gl.glVertexAttribPointer(index, 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                                 reinterpret_cast<const void*>(std::uintptr_t(index * 4 * sizeof(float))));
        // Advances once per instance rather than once per vertex, so the four corners of a quad
        // share one tile's values. The corner itself comes from gl_VertexID, which is why there is
        // no vertex position buffer.
        gl.glVertexAttribDivisor(index, 1);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glDisable(GL_DEPTH_TEST);
    // The strips run clockwise on screen, which OpenGL takes for the back by default; with culling
    // on, the tiles could vanish.
    gl.glDisable(GL_CULL_FACE);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    // Light added on top; the halo's alpha is 0, so coverage stays.
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUseProgram(programs.halos);
    gl.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    // Premultiplied colour over what is below.
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUseProgram(programs.tiles);
    gl.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// Uploads a picture and returns its texture name, or 0 for a null picture or an OpenGL error. Rows
// go up top first and the shader's vUv also counts from the window's top, so nothing is flipped.
// The caller deletes the texture while the context is current.
unsigned DuvoportRenderer::texture(QOpenGLExtraFunctions& gl, const QImage& picture) {
    if (picture.isNull()) return 0;
    // Both formats hold the same 32-bit layout and go up as they are; any other format is
    // converted first.
    const QImage bgra = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_RGB32);
    GLuint made = 0;
    gl.glGenTextures(1, &made);
    gl.glBindTexture(GL_TEXTURE_2D, made);
    // Nearest sampling keeps a picture drawn at its own size exact, which the final comparison
    // relies on. The default minifying filter would also expect mipmaps, and without them the
    // texture counts as incomplete.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Lines of an image may be padded, so the row length comes from the stride: 448 bytes a line
    // are 112 pixels, even when the picture is only 100 wide.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, int(bgra.bytesPerLine() / 4));
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // 32-bit pixels in memory order blue, green, red, alpha.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bgra.width(), bgra.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    bgra.constBits());
    // Pixel store settings belong to the context. Left in place, this row length would skew later
    // uploads in it, such as the scene graph's own.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    if (gl.glGetError() != GL_NO_ERROR) {
        gl.glDeleteTextures(1, &made);
        return 0;
    }
    return made;
}

// Starts the single compile attempt and returns without waiting for it; later calls do nothing.
// Call it on the main thread, because the offscreen surface is created here. Until the worker
// succeeds, made() returns null.
void DuvoportRenderer::prepare() {
    Shared& all = shared();
    {
        std::lock_guard guard(all.lock);
        if (all.making) return;
        all.making = true;
    }
    // Ends the attempt without a renderer and wakes anyone in wait(), who then gets null at once
    // instead of sitting out the timeout. The reference to `all` outlives prepare(), so the worker
    // can use a copy of this too.
    auto fail = [&all](const std::string& reason) {
        EventLog::write("viewer", "duvoport effect off: " + reason);
        std::lock_guard guard(all.lock);
        all.done = true;
        all.ended.notify_all();
    };
    // The application test comes first, and qobject_cast turns a null instance into null, so a
    // process without a GUI application stops here before a surface is made.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL || SceneBackend::current() == SceneBackend::Choice::software)
        return fail("no OpenGL");
    // The surface is made on the main thread, as the platform wants; the compiling is not.
    auto surface = std::make_unique<QOffscreenSurface>();
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    surface->setFormat(format);
    surface->create();
    if (!surface->isValid()) return fail("no OpenGL");
    // The raw surface pointer passes to the worker, which puts it into the renderer straight away.
    // The context is created over there because a context can only be made current in the thread
    // it belongs to.
    auto* thread = QThread::create([surface = surface.release(), format, fail, &all]() mutable {
        QElapsedTimer taken;
        taken.start();
        std::shared_ptr<DuvoportRenderer> renderer(new DuvoportRenderer);
        renderer->surface_.reset(surface);
        renderer->context_ = std::make_unique<QOpenGLContext>();
        renderer->context_->setFormat(format);
        // Shares its programs with the windows' contexts when the application shares them.
        renderer->context_->setShareContext(QOpenGLContext::globalShareContext());
        // The surface belongs to the main thread and goes there to be destroyed.
        auto discard = [](std::shared_ptr<DuvoportRenderer> unused) {
            QMetaObject::invokeMethod(qApp, [unused = std::move(unused)]() mutable { unused.reset(); },
                                      Qt::QueuedConnection);
        };
        if (!renderer->context_->create() || !renderer->context_->makeCurrent(surface) || !core33(*renderer->context_)) {
            // The context still belongs to this thread, so it is destroyed here; only the rest of
            // the renderer travels to the main thread.
            renderer->context_.reset();
            discard(std::move(renderer));
            return fail("no OpenGL");
        }
        std::string error;
        auto programs = compile(*renderer->context_->extraFunctions(), error);
        // A context can be current in only one thread at a time, so it is let go before it changes
        // threads. The move has to be made from here, the thread that owns it. It happens after a
        // failed compile as well, so that discard() destroys the context where it then belongs.
        renderer->context_->doneCurrent();
        renderer->context_->moveToThread(qApp->thread());
        if (!programs) {
            discard(std::move(renderer));
            return fail(error.empty() ? std::string("no OpenGL") : error);
        }
        // Filled in before the renderer is published under the lock below, so whoever gets it from
        // made() finds its programs ready.
        renderer->programs_ = *programs;
        char text[64];
        std::snprintf(text, sizeof text, "duvoport effect ready in %.2f s", taken.nsecsElapsed() / 1e9);
        {
            // The renderer and `done` change under one lock, so a waiter that sees `done` also
            // sees the renderer.
            std::lock_guard guard(all.lock);
            all.made = renderer;
            all.done = true;
            all.ended.notify_all();
        }
        EventLog::write("viewer", text);
    });
    // Nothing joins this thread; its object deletes itself once the run has ended. The connection
    // is made before start(), so even a very quick finish is noticed.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Does not block on the compiling: null means not started, still at work or failed.
std::shared_ptr<DuvoportRenderer> DuvoportRenderer::made() {
    Shared& all = shared();
    std::lock_guard guard(all.lock);
    return all.made;
}

// Returns null at once when prepare() was not called, and null after a failure or when the time
// runs out. The predicate covers an attempt that ended before the wait began, as well as spurious
// wake-ups.
std::shared_ptr<DuvoportRenderer> DuvoportRenderer::wait(double seconds) {
    Shared& all = shared();
    std::unique_lock guard(all.lock);
    if (!all.making) return nullptr;
    all.ended.wait_for(guard, std::chrono::duration<double>(seconds), [&all] { return all.done; });
    return all.made;
}

DuvoportRenderer::~DuvoportRenderer() = default;

// Program names mean something only among contexts that share objects. For any other context the
// answer is nullopt, and FlightNode compiles programs of its own.
std::optional<DuvoportRenderer::Programs> DuvoportRenderer::sharedWith(QOpenGLContext* context) const {
    if (!context || !context_ || !QOpenGLContext::areSharing(context, context_.get())) return std::nullopt;
    return programs_;
}

// Draws one frame offscreen and returns it top row first, premultiplied on a transparent ground. A
// null image means an empty size, no usable context or a framebuffer that could not be bound. The
// lock lets one caller at a time use the renderer's context.
QImage DuvoportRenderer::render(const DuvoportDraw& frame, QSizeF viewport, QPointF source, QSizeF size,
                                const DuvoportPlan& plan, const QImage& picture, double scale) {
    // Points to pixels, rounded: 400 by 300 at scale 1.5 becomes 600 by 450.
    const QSize pixels = (viewport * scale).toSize();
    if (pixels.isEmpty() || !context_) return {};
    std::lock_guard guard(drawing_);
    // The caller may be in the middle of its own OpenGL work, so its context and surface are
    // remembered here and made current again at the end.
    QOpenGLContext* before = QOpenGLContext::currentContext();
    QSurface* beforeSurface = before ? before->surface() : nullptr;
    if (!context_->makeCurrent(surface_.get())) return {};
    QImage drawn;
    {
        // The framebuffer object lives in this inner block so that it is destroyed before
        // doneCurrent(), while its OpenGL objects can still be freed.
        auto& gl = *context_->extraFunctions();
        QOpenGLFramebufferObject target(pixels, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D, GL_RGBA8);
        const unsigned shown = texture(gl, picture);
        if (target.isValid() && target.bind()) {
            GLuint vao = 0, ubo = 0, tiles = 0;
            gl.glGenVertexArrays(1, &vao);
            gl.glGenBuffers(1, &ubo);
            gl.glGenBuffers(1, &tiles);
            const auto values = tileValues(plan);
            gl.glBindBuffer(GL_ARRAY_BUFFER, tiles);
            gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values.size() * sizeof(float)), values.data(), GL_STATIC_DRAW);
            const auto block = uniforms(frame, viewport, source, size, plan, shown != 0);
            gl.glViewport(0, 0, pixels.width(), pixels.height());
            gl.glClearColor(0, 0, 0, 0);
            gl.glClear(GL_COLOR_BUFFER_BIT);
            drawTiles(gl, programs_, vao, ubo, tiles, int(plan.tiles.size()), shown, block);
            gl.glFinish();
            drawn = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            // With four bytes a pixel, each row is already a multiple of 4, so the rows read back
            // line up with the image's own lines.
            gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
            gl.glReadPixels(0, 0, pixels.width(), pixels.height(), GL_BGRA, GL_UNSIGNED_BYTE, drawn.bits());
            // Read-back rows run up from the bottom.
            drawn.mirror(false, true);
            target.release();
            gl.glDeleteVertexArrays(1, &vao);
            gl.glDeleteBuffers(1, &ubo);
            gl.glDeleteBuffers(1, &tiles);
        }
        // Outside the framebuffer branch, so the texture is freed even when the framebuffer could
        // not be bound.
        if (shown) {
            GLuint name = shown;
            gl.glDeleteTextures(1, &name);
        }
    }
    context_->doneCurrent();
    if (before && beforeSurface) before->makeCurrent(beforeSurface);
    return drawn;
}

// Draws the settled end state and counts the pixels that differ from `picture`. The result {0, -1}
// means that no comparison took place; a real count of differences cannot be negative.
std::pair<int, int> DuvoportRenderer::finalDifference(const QImage& picture, QSizeF size, const DuvoportPlan& plan) {
    constexpr std::pair<int, int> failed{0, -1};
    // Written as !(x > 0) so that a NaN size is turned away together with zero and negative ones.
    if (picture.isNull() || !(size.width() > 0) || !(size.height() > 0)) return failed;
    const int W = picture.width();
    const int H = picture.height();
    // Taken from the width alone: a picture 800 wide for a 400-point window gives 2. If the height
    // does not follow the same ratio, the drawn image has another height than H and the result is
    // `failed`.
    const double scale = W / size.width();
    // Long after the flight every tile is in place and settled: the picture in the window's shape.
    DuvoportDraw settled;
    settled.t = 1000;
    settled.frameAt = 0;
    settled.target = QRectF(QPointF(0, 0), size);
    const QImage drawn = render(settled, size, QPointF(0, size.height()), size, plan, picture, scale);
    if (drawn.width() != W || drawn.height() != H) return failed;
    const QImage bgra = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                            ? picture
                            : picture.convertToFormat(QImage::Format_RGB32);
    // The corner radius plus two points, in pixels: 36 at scale 2.
    const double m = 16 * scale + 2 * scale;
    int compared = 0, different = 0;
    for (int y = 0; y < H; ++y) {
        const std::uint8_t* rendered = drawn.constScanLine(y);
        const std::uint8_t* original = bgra.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            // Leaves out only the four corner squares of side m, where the rounded shape cuts the
            // picture away. At 800 by 600 with m = 36, pixel (10, 10) is 389.5 and 289.5 from the
            // centre, beyond both 364 and 264, and is skipped; (0, 300) passes by its row.
            const bool inside = std::abs(y + 0.5 - H / 2.0) <= H / 2.0 - m || std::abs(x + 0.5 - W / 2.0) <= W / 2.0 - m;
            if (!inside) continue;
            compared += 1;
            // Compares blue, green and red but not the fourth byte, and allows a step of 1 for
            // rounding. The break counts a pixel once, however many of its channels differ.
            for (int k = 0; k < 3; ++k) {
                if (std::abs(int(rendered[x * 4 + k]) - int(original[x * 4 + k])) > 1) {
                    different += 1;
                    break;
                }
            }
        }
    }
    return {compared, different};
}

namespace {

// Draws the frames of one run inside the panel's scene, with raw OpenGL in the window's own
// context: two instanced draws per frame.
class FlightNode : public QSGRenderNode {
public:
    // Keeps its own copy of the plan and the tile values, so drawing on the render thread does not
    // go back to the run for them.
    FlightNode(std::shared_ptr<DuvoportRenderer> renderer, const DuvoportPlan& plan, QSizeF viewport, QPointF source,
               QSizeF size, std::function<void(double)> gpuTime)
        : renderer_(std::move(renderer)), values_(DuvoportRenderer::tileValues(plan)), plan_(plan),
          viewport_(viewport), source_(source), size_(size), gpuTime_(std::move(gpuTime)) {}
    ~FlightNode() override { releaseResources(); }

    // Written by updatePaintNode() while the main thread is held, and read by render() afterwards,
    // so it needs no lock of its own.
    std::optional<DuvoportDraw> frame;

    StateFlags changedStates() const override { return BlendState | ViewportState | ScissorState; }
    // Claims neither opaque nor bounded drawing: the tiles are translucent, and what lies below
    // has to be drawn.
    RenderingFlags flags() const override { return {}; }
    QRectF rect() const override { return QRectF(QPointF(0, 0), viewport_); }

    // The first call with a frame sets up programs, buffers and timer; later calls only send new
    // uniforms and draw. Without a frame or a current context it draws nothing.
    void render(const RenderState*) override {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!frame || !context || failed_) return;
        auto& gl = *context->extraFunctions();
        if (!programs_) {
            programs_ = renderer_->sharedWith(context);
            if (!programs_) {
                // A context of its own: the programs are compiled once more, here.
                std::string error;
                programs_ = DuvoportRenderer::compile(gl, error);
                // Remembers who owns the programs: shared ones stay with the renderer, and only
                // those compiled here are deleted in releaseResources().
                own_ = programs_.has_value();
                if (!programs_) {
                    // Stays set, so a failure is logged once and not again with each frame.
                    failed_ = true;
                    EventLog::write("viewer", "duvoport: drawing failed: " + error);
                    return;
                }
            }
            // Vertex arrays are not shared between contexts, so releaseResources() must delete
            // them in this one.
            context_ = context;
            gl.glGenVertexArrays(1, &vao_);
            gl.glGenBuffers(1, &ubo_);
            gl.glGenBuffers(1, &tiles_);
            gl.glBindBuffer(GL_ARRAY_BUFFER, tiles_);
            gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(values_.size() * sizeof(float)), values_.data(), GL_STATIC_DRAW);
            gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
            timer_ = std::make_unique<QOpenGLTimerQuery>();
            // Without timer queries the flight is drawn all the same, and no GPU time is reported.
            if (!timer_->create()) timer_.reset();
        }
        // The picture becomes a texture once, from the first one the run sees.
        if (!texture_ && !frame->picture.isNull()) texture_ = DuvoportRenderer::texture(gl, frame->picture);
        // Asks for the result only once it is there, so the render thread does not stall on the
        // GPU. While a query is open, frames go untimed. The result is in nanoseconds: 2,500,000
        // become 2.5 ms.
        if (timer_ && timing_ && timer_->isResultAvailable()) {
            if (gpuTime_) gpuTime_(double(timer_->waitForResult()) / 1e6);
            timing_ = false;
        }
        const bool time = timer_ && !timing_;
        if (time) timer_->begin();
        const QSize pixels = (viewport_ * scale_).toSize();
        gl.glViewport(0, 0, pixels.width(), pixels.height());
        gl.glDisable(GL_SCISSOR_TEST);
        const auto block = DuvoportRenderer::uniforms(*frame, viewport_, source_, size_, plan_, texture_ != 0);
        DuvoportRenderer::drawTiles(gl, *programs_, vao_, ubo_, tiles_, int(plan_.tiles.size()), texture_, block);
        if (time) {
            timer_->end();
            timing_ = true;
        }
    }

    // Deletes the OpenGL objects only with their own context current. It clears context_ at the
    // end, so the later call from the destructor finds no match and deletes nothing twice.
    void releaseResources() override {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context || context != context_) return;
        auto& gl = *context->extraFunctions();
        gl.glDeleteVertexArrays(1, &vao_);
        gl.glDeleteBuffers(1, &ubo_);
        gl.glDeleteBuffers(1, &tiles_);
        if (texture_) gl.glDeleteTextures(1, &texture_);
        if (own_) {
            gl.glDeleteProgram(programs_->tiles);
            gl.glDeleteProgram(programs_->halos);
        }
        // The query object also needs the current context to free itself, so it goes now and not
        // with the other members.
        timer_.reset();
        context_ = nullptr;
        vao_ = ubo_ = tiles_ = texture_ = 0;
    }

    // Device pixels per point, renewed at each sync.
    double scale_ = 1;

private:
    std::shared_ptr<DuvoportRenderer> renderer_;
    std::vector<float> values_;
    DuvoportPlan plan_;
    QSizeF viewport_;
    QPointF source_;
    QSizeF size_;
    std::function<void(double)> gpuTime_;
    std::optional<DuvoportRenderer::Programs> programs_;
    bool own_ = false;
    bool failed_ = false;
    QOpenGLContext* context_ = nullptr;
    GLuint vao_ = 0, ubo_ = 0, tiles_ = 0, texture_ = 0;
    std::unique_ptr<QOpenGLTimerQuery> timer_;
    bool timing_ = false;
};

// The main thread's side of the drawing: it holds the newest frame until the scene graph asks for
// it, and hands it to the node.
class FlightItem : public QQuickItem {
public:
    FlightItem(QQuickItem* parent, std::shared_ptr<DuvoportRenderer> renderer) : QQuickItem(parent), renderer_(std::move(renderer)) {
        // Without this flag Qt Quick does not call updatePaintNode(), and nothing would be drawn.
        setFlag(ItemHasContents);
    }
    // Set once, before the first frame.
    std::optional<DuvoportPlan> plan;
    QPointF source;
    QSizeF size;
    std::function<void(double)> gpuTime;
    std::optional<DuvoportDraw> frame;

protected:
    // Qt calls this with the main thread blocked, so copying the frame across is free of races.
    // The node is made once, with the plan, source and sizes of that moment; afterwards only the
    // frame and the scale are passed on.
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        if (!plan) return old;
        auto* node = static_cast<FlightNode*>(old);
        if (!node) node = new FlightNode(renderer_, *plan, QSizeF(width(), height()), source, size, gpuTime);
        node->frame = frame;
        node->scale_ = window() ? window()->effectiveDevicePixelRatio() : 1;
        // Tells the scene graph that the node's content changed; the new frame alone would go
        // unnoticed.
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }

private:
    std::shared_ptr<DuvoportRenderer> renderer_;
};

// A transparent window holding one item, driven by a timer. next() only stores a frame, and the
// next tick passes it on, so two calls between ticks show just the later one.
class Panel : public DuvoportStage {
public:
    Panel(QRect screen, std::shared_ptr<DuvoportRenderer> renderer, std::function<double()> clock) : now_(std::move(clock)) {
        window_ = std::make_unique<QQuickWindow>();
        // Above everything, never taking a click or the focus, outside the window manager's
        // placing, so it covers exactly the screen and the opening window stays the active one.
        window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
        // The alpha channel has to be requested before the native window exists. Without it the
        // transparent background would hide the desktop.
        QSurfaceFormat format = window_->format();
        format.setAlphaBufferSize(8);
        window_->setFormat(format);
        window_->setColor(Qt::transparent);
        window_->setGeometry(screen);
        item_ = new FlightItem(window_->contentItem(), std::move(renderer));
        item_->setSize(screen.size());
        // The swap may be signalled from the render thread. The queued connection to pace_ runs
        // the callback in the panel's own thread, so the time passed on is the moment of handling.
        QObject::connect(window_.get(), &QQuickWindow::frameSwapped, &pace_, [this] {
            if (onPresented) onPresented(now());
        }, Qt::QueuedConnection);
        // The display's pace: a frame every refresh interval, drawn or not, so that the
        // presentations keep coming while the flight waits to begin.
        pacer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pacer_, &QTimer::timeout, &pace_, [this] {
            // One frame a tick, the newest state: a swap does not start the next frame itself.
            if (pending_) item_->update();
            pending_ = false;
            // Asked for even when no new frame is pending: it leads to another swap, and so to the
            // next onPresented.
            window_->update();
        });
    }
    ~Panel() override {
        // The timer stops first so that no tick reaches a deleted item, and the item goes before
        // the window that holds it.
        pacer_.stop();
        delete item_;
        window_.reset();
    }

    void prepare(const DuvoportRun& run) override {
        item_->plan = run.plan;
        item_->source = run.source;
        item_->size = run.size;
        // onGpuTime is looked up at each call, so the effect may set it after prepare(). The call
        // arrives on the render thread.
        item_->gpuTime = [this](double ms) {
            if (onGpuTime) onGpuTime(ms);
        };
    }

    void show() override {
        window_->show();
        // Whole milliseconds, rounded down: 60 Hz gives 16 and 144 Hz gives 6. The minimum of 1
        // matters because an interval of 0 would fire as fast as the event loop turns.
        pacer_.start(std::max(1, int(refresh() * 1000)));
    }
    void hide() override {
        pacer_.stop();
        window_->hide();
    }
    bool visible() const override { return window_->isExposed(); }
    QRect frame() const override { return window_->geometry(); }
    // Qt creates the native window here if there is none yet.
    unsigned long window() const override { return window_->winId(); }
    void setOpacity(double opacity) override { window_->setOpacity(opacity); }
    // Rates below 30 Hz count as 30, which also keeps a reported rate of 0 from dividing by zero.
    // Without a screen, 60 Hz is assumed.
    double refresh() const override {
        const QScreen* screen = window_->screen();
        if (!screen) return 1.0 / 60;
        return 1.0 / std::max(screen->refreshRate(), 30.0);
    }
    // An empty draw leaves the last frame in the item, while the timer goes on requesting
    // repaints.
    void next(const std::optional<DuvoportDraw>& draw) override {
        if (!draw) return;
        item_->frame = draw;
        pending_ = true;
    }

private:
    double now() const { return now_(); }

    std::function<double()> now_;
    std::unique_ptr<QQuickWindow> window_;
    FlightItem* item_ = nullptr;
    // The receiver for the swap and timer connections; when it is destroyed, Qt drops both.
    QObject pace_;
    QTimer pacer_;
    bool pending_ = false;
};

}  // namespace

// Does not wait for the compiling: until the renderer is ready, the answer is nullptr and there is
// no panel.
std::unique_ptr<DuvoportStage> makeDuvoportPanel(QRect screen, std::function<double()> now) {
    auto renderer = DuvoportRenderer::made();
    if (!renderer) return nullptr;
    return std::make_unique<Panel>(screen, std::move(renderer), std::move(now));
}

Duvoport::Parts Duvoport::Parts::system() {
    Parts parts;
    parts.clock = ViewerClock::system();
    parts.stage = makeDuvoportPanel;
    parts.active = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    // geometry() is the window's content without the window manager's frame, so the tiles land on
    // the picture itself.
    parts.windowFrame = [](QWindow& window) { return window.geometry(); };
    parts.windowVisible = [](QWindow& window) { return window.isVisible(); };
    // Fetches the renderer at the time of the check, and answers without one as finalDifference()
    // does for a comparison that could not be made.
    parts.finalDifference = [](const QImage& picture, QSizeF size, const DuvoportPlan& plan) {
        auto renderer = DuvoportRenderer::made();
        return renderer ? renderer->finalDifference(picture, size, plan) : std::pair<int, int>{0, -1};
    };
    return parts;
}

}  // namespace duvo
