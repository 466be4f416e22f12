#!/usr/bin/python3
"""Writes small stand-ins of the local vision-language model's files, with the real export's input and output
names, shapes and element types, for the tests and the benchmark:

  vision.onnx           pixel_values f32 [1, C, 3, 336, 336], image_sizes i64 [1, 2] -> visual_features f32 [1, 3, 8]
                        (row i of every feature: the mean of pixel_values, H / 336, W / 336; or 500 with --probe)
  text_embedding.onnx   input_ids i64 [1, n] -> inputs_embeds f32 [1, n, 8] (value 0 is the id itself)
  tokenizer.json        a Llama-style BPE tokenizer with byte fallback and the chat template's special tokens
  tokenizer_nouser.json the same without "<|user|>" as a special token
  gen_<name>.onnx       inputs_embeds f32 [1, t, 8], attention_mask i64 [1, m], past_key_values.{i}.key|value
                        f32 [1, H, p, S] -> logits f32 [1, t, V], present.{i}.key|value (past + t new positions)

The language models choose their token from the id of the last input position (a chain table), so a run follows
a fixed script; when the mask's length is not past + t (a cache not fed back) they answer token 5000 ("MISMATCH").

  make_vision_models.py OUT
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

D = 8
N_IMAGE = 3
EOS = 32007
V = 32064
SPACE = "\u2581"

# Vocabulary: ids 0-2 special, 3-258 the byte tokens, then pieces.
VOCAB = {"<unk>": 0, "<s>": 1, "</s>": 2}
for b in range(256):
    VOCAB["<0x%02X>" % b] = 3 + b
PIECES = [SPACE, "a", "o", "l", "H", "m", "u", "n", "d", "W", "h", "t", "i", "s", "w", "e", "?", "I",
          SPACE + "H", "ol", SPACE + "Hol", SPACE + "Hola", SPACE + "m", "un", SPACE + "mun", "do", SPACE + "mundo",
          SPACE + "W", "ha", SPACE + "Wha", SPACE + "What", SPACE + "i", SPACE + "is", SPACE + "s", "ho", SPACE + "sho",
          "wn", SPACE + "shown", "|", "<", ">", "_", "1", "g", "e", "im", "ag", "age"]
for piece in PIECES:
    VOCAB.setdefault(piece, len(VOCAB))
VOCAB["MISMATCH"] = 5000
VOCAB["IMG"] = 500
MERGES = [("▁", "H"), ("o", "l"), ("▁H", "ol"), ("▁Hol", "a"), ("▁", "m"), ("u", "n"), ("▁m", "un"),
          ("d", "o"), ("▁mun", "do"), ("▁", "W"), ("h", "a"), ("▁W", "ha"), ("▁Wha", "t"), ("▁", "i"),
          ("▁i", "s"), ("▁", "s"), ("h", "o"), ("▁s", "ho"), ("w", "n"), ("▁sho", "wn"), ("i", "m"),
          ("a", "g"), ("ag", "e")]
ADDED = [("<unk>", 0), ("<s>", 1), ("</s>", 2), ("<|endoftext|>", 32000), ("<|assistant|>", 32001),
         ("<|system|>", 32006), ("<|end|>", 32007), ("<|user|>", 32010)]


def tokenizer(with_user=True):
    added = [{"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for c, i in ADDED if with_user or c != "<|user|>"]
    return {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Prepend", "prepend": SPACE},
            {"type": "Replace", "pattern": {"String": " "}, "content": SPACE}]},
        "pre_tokenizer": None,
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}}],
                           "pair": [], "special_tokens": {"<s>": {"id": "<s>", "ids": [1], "tokens": ["<s>"]}}},
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": SPACE}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"},
            {"type": "Strip", "content": " ", "start": 1, "stop": 0}]},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>", "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": True, "byte_fallback": True,
                  "vocab": VOCAB, "merges": [a + " " + b for a, b in MERGES]},
    }


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def vision_model(path, probe=False):
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["mean"], axes=[1, 2, 3, 4], keepdims=1),
        const("mean_shape", np.array([1, 1], np.int64)),
        helper.make_node("Reshape", ["mean", "mean_shape"], ["mean2"]),
        helper.make_node("Cast", ["image_sizes"], ["sizes_f"], to=TensorProto.FLOAT),
        const("tile", np.array([336.0], np.float32)),
        helper.make_node("Div", ["sizes_f", "tile"], ["sizes_n"]),
        helper.make_node("Concat", ["mean2", "sizes_n"], ["v"], axis=1),
        const("v_shape", np.array([1, N_IMAGE, 1], np.int64)),
        helper.make_node("Reshape", ["v", "v_shape"], ["v3"]),
        const("ones", np.ones([1, N_IMAGE, D], np.float32)),
        helper.make_node("Mul", ["v3", "ones"], ["features"]),
    ]
    if probe:
        nodes += [const("zero", np.zeros([1], np.float32)), const("five_hundred", np.full([1], 500.0, np.float32)),
                  helper.make_node("Mul", ["features", "zero"], ["zeroed"]),
                  helper.make_node("Add", ["zeroed", "five_hundred"], ["visual_features"])]
    else:
        nodes.append(helper.make_node("Identity", ["features"], ["visual_features"]))
    graph = helper.make_graph(
        nodes, "vision",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, "crops", 3, 336, 336]),
         helper.make_tensor_value_info("image_sizes", TensorProto.INT64, [1, 2])],
        [helper.make_tensor_value_info("visual_features", TensorProto.FLOAT, [1, N_IMAGE, D])])
    save(graph, path)


def embedding_model(path):
    freq = np.linspace(0.001, 0.01, D - 1).astype(np.float32).reshape(1, 1, D - 1)
    nodes = [
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids_f", "axis2"], ["ids3"]),
        const("axis2", np.array([2], np.int64)),
        const("freq", freq),
        helper.make_node("Mul", ["ids3", "freq"], ["scaled"]),
        helper.make_node("Sin", ["scaled"], ["waves"]),
        helper.make_node("Concat", ["ids3", "waves"], ["inputs_embeds"], axis=2),
    ]
    nodes = [nodes[2]] + nodes[:2] + nodes[3:]
    graph = helper.make_graph(
        nodes, "text_embedding", [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"])],
        [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "n", D])])
    save(graph, path)


def generation_model(path, table_a, table_b=None, layers=32, heads=32, head=96, vocab=V, nan=False, probe=None):
    """table_a/table_b: {previous token id: next id}; unlisted ids go to EOS. probe: at step 0 answer the id
    found at this position of the input embeddings, then EOS."""
    table_b = table_b or table_a
    ta = np.full([V], EOS, np.int64)
    tb = np.full([V], EOS, np.int64)
    for k, v in table_a.items():
        ta[k] = v
    for k, v in table_b.items():
        tb[k] = v
    nodes = [
        const("c0", np.array([0], np.int64)), const("c1", np.array([1], np.int64)),
        const("c2", np.array([2], np.int64)), const("c_last", np.array([-1], np.int64)),
        const("c_big", np.array([2 ** 31], np.int64)), const("c_depth", np.array([vocab], np.int64)),
        const("onoff", np.array([0.0, 10.0], np.float32)), const("mismatch", np.array([5000], np.int64)),
        # past length p, current length t, mask length m
        helper.make_node("Shape", ["past_key_values.0.key"], ["past_shape"]),
        helper.make_node("Gather", ["past_shape", "c2"], ["p"], axis=0),
        helper.make_node("Shape", ["inputs_embeds"], ["emb_shape"]),
        helper.make_node("Gather", ["emb_shape", "c1"], ["t"], axis=0),
        helper.make_node("Shape", ["attention_mask"], ["mask_shape"]),
        helper.make_node("Gather", ["mask_shape", "c1"], ["m"], axis=0),
        helper.make_node("Add", ["p", "t"], ["pt"]),
        helper.make_node("Equal", ["m", "pt"], ["consistent"]),
        # the id of the last input position (value 0 of its embedding)
        helper.make_node("Slice", ["inputs_embeds", "c_last", "c_big", "c1"], ["last_row"]),
        helper.make_node("Slice", ["last_row", "c0", "c1", "c2"], ["last_val"]),
        helper.make_node("Reshape", ["last_val", "c1"], ["last_f"]),
        helper.make_node("Cast", ["last_f"], ["last_id"], to=TensorProto.INT64),
        const("table_a", ta), const("table_b", tb),
        helper.make_node("Gather", ["table_a", "last_id"], ["chain_a"], axis=0),
        helper.make_node("Gather", ["table_b", "last_id"], ["chain_b"], axis=0),
    ]
    a_name, b_name = "chain_a", "chain_b"
    if probe is not None:
        nodes += [
            # Read at min(probe, t - 1): the later steps feed one position and answer the end token anyway.
            const("probe_want", np.array([probe], np.int64)),
            helper.make_node("Sub", ["t", "c1"], ["t_last"]),
            helper.make_node("Min", ["probe_want", "t_last"], ["probe_at"]),
            helper.make_node("Add", ["probe_at", "c1"], ["probe_next"]),
            helper.make_node("Slice", ["inputs_embeds", "probe_at", "probe_next", "c1"], ["probe_row"]),
            helper.make_node("Slice", ["probe_row", "c0", "c1", "c2"], ["probe_val"]),
            helper.make_node("Reshape", ["probe_val", "c1"], ["probe_f"]),
            helper.make_node("Cast", ["probe_f"], ["probe_id"], to=TensorProto.INT64),
            const("eos", np.array([EOS], np.int64)),
            helper.make_node("Greater", ["t", "c1"], ["first_step"]),
            helper.make_node("Where", ["first_step", "probe_id", "eos"], ["probe_choice"]),
        ]
        a_name = b_name = "probe_choice"
    nodes += [
        helper.make_node("Where", ["consistent", a_name, "mismatch"], ["pick_a"]),
        helper.make_node("Where", ["consistent", b_name, "mismatch"], ["pick_b"]),
        helper.make_node("OneHot", ["pick_a", "c_depth", "onoff"], ["hot_a"], axis=-1),
        helper.make_node("OneHot", ["pick_b", "c_depth", "onoff"], ["hot_b"], axis=-1),
        helper.make_node("Max", ["hot_a", "hot_b"], ["row"]),  # a == b gives one maximum, else two equal ones
    ]
    row = "row"
    if nan:
        nodes += [const("nan", np.array([np.nan], np.float32)), helper.make_node("Mul", ["row", "nan"], ["row_nan"])]
        row = "row_nan"
    nodes += [
        helper.make_node("Concat", ["c1", "t", "c_depth"], ["logits_shape"], axis=0),
        helper.make_node("Concat", ["c1", "c1", "c_depth"], ["row_shape"], axis=0),
        helper.make_node("Reshape", [row, "row_shape"], ["row3"]),
        helper.make_node("Expand", ["row3", "logits_shape"], ["logits"]),
        # t new cache positions per layer: the mean of each input embedding, repeated over heads and head size
        helper.make_node("ReduceMean", ["inputs_embeds"], ["emb_mean"], axes=[2], keepdims=1),
        const("new_shape", np.array([1, 1, -1, 1], np.int64)),
        helper.make_node("Reshape", ["emb_mean", "new_shape"], ["new4"]),
        const("expand_to", np.array([1, heads, 1, head], np.int64)),
        helper.make_node("Expand", ["new4", "expand_to"], ["new_kv"]),
    ]
    inputs = [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "t", D]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "m"])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "t", vocab])]
    for i in range(layers):
        for part in ("key", "value"):
            past = "past_key_values.%d.%s" % (i, part)
            present = "present.%d.%s" % (i, part)
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, [1, heads, "p", head]))
            outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT, [1, heads, "p_t", head]))
            nodes.append(helper.make_node("Concat", [past, "new_kv"], [present], axis=2))
    # Constants first so every node's inputs are defined before it.
    nodes.sort(key=lambda n: 0 if n.op_type == "Constant" else 1)
    save(helper.make_graph(nodes, "generation", inputs, outputs), path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    newline = VOCAB["<0x0A>"]  # every prompt ends with "<|assistant|>\n"
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(True), f, ensure_ascii=False)
    with open(os.path.join(out, "tokenizer_nouser.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(False), f, ensure_ascii=False)
    vision_model(os.path.join(out, "vision.onnx"))
    vision_model(os.path.join(out, "vision_probe.onnx"), probe=True)
    embedding_model(os.path.join(out, "text_embedding.onnx"))
    hola, mundo = VOCAB[SPACE + "Hola"], VOCAB[SPACE + "mundo"]
    script = {newline: hola, hola: mundo, mundo: 3 + 0xC3, 3 + 0xC3: 3 + 0xB1, 3 + 0xB1: 32000, 32000: EOS}
    generation_model(os.path.join(out, "gen_script.onnx"), script)
    generation_model(os.path.join(out, "gen_eos.onnx"), {newline: EOS})
    generation_model(os.path.join(out, "gen_tie.onnx"), {newline: VOCAB["a"]}, {newline: VOCAB["o"]})
    letter = VOCAB["a"]
    generation_model(os.path.join(out, "gen_endless.onnx"), {i: letter for i in range(V)}, layers=2, heads=2, head=4)
    generation_model(os.path.join(out, "gen_nan.onnx"), {newline: hola}, nan=True)
    generation_model(os.path.join(out, "gen_narrow.onnx"), {newline: hola}, vocab=1000)
    generation_model(os.path.join(out, "gen_probe0.onnx"), {}, probe=0)
    generation_model(os.path.join(out, "gen_probe4.onnx"), {}, probe=N_IMAGE + 1)


if __name__ == "__main__":
    main()
