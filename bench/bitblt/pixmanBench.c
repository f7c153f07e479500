/* The peers of the BitBlt benchmark at 1024 x 768: memcpy of the 32-bit picture, pixman's
 * composite SRC at 32 bits and at 8 bits from one pixel in (a skew of one pixel), and OVER of the
 * sprite that BitBltBench.st draws with rule 34; and at 1024 x 1024 the warp's peer, SRC through
 * the affine transform of a rotation by the 3-4-5 angle and a scaling by 1.25 about the centre
 * (destination to source: 0.64, -0.48 / 0.48, 0.64, the one BitBltBench.st warps by) with the
 * NEAREST filter. Prints "name us=N" per operation: the least of RUNS batches of BATCH
 * operations. PIXMAN_DISABLE="sse2 ssse3 mmx" turns pixman's SIMD off. */
#include <pixman.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { W = 1024, H = 768, RUNS = 7, BATCH = 40 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The sprite: runs of 16 transparent, opaque and translucent (premultiplied) pixels. */
uint32_t spritePixel(int x, int y) {
  switch ((x / 16 + y / 8) % 3) {
    case 0: return 0;
    case 1: return 0xFF000000u | (uint32_t)((x * 7) & 255) << 16 | (uint32_t)((y * 3) & 255) << 8 | (uint32_t)((x + y) & 255);
    default: return 0x80000000u | (uint32_t)((x * 7) & 127) << 16 | (uint32_t)((y * 3) & 127) << 8 | (uint32_t)((x + y) & 127);
  }
}

typedef void (*Operation)(void);
static uint32_t *source32, *dest32;
static uint8_t *source8, *dest8;
static pixman_image_t *src32, *dst32, *src8, *dst8, *sprite, *warpSource, *warpDest;

static void copyMemory(void) { memcpy(dest32, source32, (size_t)W * H * 4); }
static void src32Op(void) { pixman_image_composite32(PIXMAN_OP_SRC, src32, NULL, dst32, 0, 0, 0, 0, 0, 0, W, H); }
static void src8Op(void) { pixman_image_composite32(PIXMAN_OP_SRC, src8, NULL, dst8, 1, 0, 0, 0, 0, 0, W - 1, H); }
static void warpOp(void) { pixman_image_composite32(PIXMAN_OP_SRC, warpSource, NULL, warpDest, 0, 0, 0, 0, 0, 0, 1024, 1024); }
static void overOp(void) { pixman_image_composite32(PIXMAN_OP_OVER, sprite, NULL, dst32, 0, 0, 0, 0, 0, 0, W, H); }

static void measure(const char* name, Operation op) {
  double times[RUNS];
  int r, i;
  for (r = 0; r < RUNS; r++) {
    double start = now();
    for (i = 0; i < BATCH; i++) op();
    times[r] = (now() - start) / BATCH;
  }
  qsort(times, RUNS, sizeof times[0], compare);
  printf("%s us=%.0f\n", name, times[0]);
}

int main(int argc, char** argv) {
  int x, y;
  uint32_t* spriteBits = malloc((size_t)W * H * 4);
  source32 = malloc((size_t)W * H * 4);
  dest32 = malloc((size_t)W * H * 4);
  source8 = malloc((size_t)W * H);
  dest8 = malloc((size_t)W * H);
  for (y = 0; y < H; y++) {
    for (x = 0; x < W; x++) {
      spriteBits[y * W + x] = spritePixel(x, y);
      source32[y * W + x] = (uint32_t)(x * 2654435761u + y);
      source8[y * W + x] = (uint8_t)(x + y);
    }
  }
  src32 = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, source32, W * 4);
  dst32 = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, dest32, W * 4);
  src8 = pixman_image_create_bits(PIXMAN_a8, W, H, (uint32_t*)source8, W);
  dst8 = pixman_image_create_bits(PIXMAN_a8, W, H, (uint32_t*)dest8, W);
  sprite = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, spriteBits, W * 4);
  if (argc > 1 && strcmp(argv[1], "over") == 0) {
    for (x = 0; x < W * H; x++) dest32[x] = 0xFF336699u;
    measure("over", overOp);
    return 0;
  }
  measure("memcpy", copyMemory);
  measure("src32", src32Op);
  measure("src8skew", src8Op);
  for (x = 0; x < W * H; x++) dest32[x] = 0xFF336699u;
  measure("over", overOp);
  {
    pixman_transform_t t;
    uint32_t* warpBits = malloc((size_t)1024 * 1024 * 4);
    uint32_t* warpOut = malloc((size_t)1024 * 1024 * 4);
    for (x = 0; x < 1024 * 1024; x++) warpBits[x] = (uint32_t)(x * 2654435761u);
    warpSource = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 1024, warpBits, 1024 * 4);
    warpDest = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1024, 1024, warpOut, 1024 * 4);
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(0.64);
    t.matrix[0][1] = pixman_double_to_fixed(-0.48);
    t.matrix[0][2] = pixman_double_to_fixed(512 - 0.64 * 512 + 0.48 * 512);
    t.matrix[1][0] = pixman_double_to_fixed(0.48);
    t.matrix[1][1] = pixman_double_to_fixed(0.64);
    t.matrix[1][2] = pixman_double_to_fixed(512 - 0.48 * 512 - 0.64 * 512);
    pixman_image_set_transform(warpSource, &t);
    pixman_image_set_filter(warpSource, PIXMAN_FILTER_NEAREST, NULL, 0);
    measure("warp", warpOp);
  }
  return 0;
}
