#version 440

// Decoded 4:2:0 planes to RGB with the BT.601 matrix the stream is coded in; video range
// unless the stream says full range. Saturation 0 draws the picture grey (a lost host).

layout(location = 0) in vec2 coord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float saturation;
    float fullRange;
};

layout(binding = 1) uniform sampler2D lumaPlane;
layout(binding = 2) uniform sampler2D cbPlane;
layout(binding = 3) uniform sampler2D crPlane;

void main() {
    float y = texture(lumaPlane, coord).r;
    float cb = texture(cbPlane, coord).r - 128.0 / 255.0;
    float cr = texture(crPlane, coord).r - 128.0 / 255.0;
    if (fullRange < 0.5) {
        y = (y - 16.0 / 255.0) * (255.0 / 219.0);
        cb *= 255.0 / 224.0;
        cr *= 255.0 / 224.0;
    }
    vec3 rgb = vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb);
    float grey = dot(rgb, vec3(0.299, 0.587, 0.114));
    rgb = clamp(mix(vec3(grey), rgb, saturation), 0.0, 1.0);
    fragColor = vec4(rgb, 1.0) * qt_Opacity;
}
