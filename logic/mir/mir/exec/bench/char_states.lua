-- A state machine over the characters of a text: an order line read 3000
-- times character by character into numbers, words and separators; the
-- numbers' values, the words' lengths and the separators summed.
function run()
  local text = "4711 ab,12 cd;7 efg,3000 hij;42 k,99 lmnop;815 q"
  local n = #text
  local s = 0
  for k = 1, 3000 do
    local state = 0
    local number = 0
    for i = 1, n do
      local c = text:byte(i)
      if state == 0 then
        if c >= 48 and c <= 57 then
          number = c - 48
          state = 1
        elseif c >= 97 and c <= 122 then
          s = s + 1
          state = 2
        else
          s = s + 100
        end
      elseif state == 1 then
        if c >= 48 and c <= 57 then
          number = number * 10 + c - 48
        else
          s = s + number
          state = 0
          if c ~= 32 then s = s + 100 end
        end
      else
        if c >= 97 and c <= 122 then
          s = s + 1
        else
          state = 0
          if c ~= 32 then s = s + 100 end
        end
      end
    end
    if state == 1 then s = s + number end
  end
  return s
end
if not BENCH then print(run()) end
